/*
 * Turns bytes into base58, base32 and base64url text and back, with decode choosing the decoder by
 * the first character. Base58 treats the input as one big number, so its cost grows with the
 * square of the length and base58_decode takes a length limit. The other bases are bit streams:
 * input is shifted into a 32-bit buffer, and `bits` counts those not yet taken out.
 */
#include "p2p/base/multibase.h"

#include <array>

namespace p2p::multibase {
namespace {

constexpr std::string_view kBase58Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::string_view kBase32Alphabet = "abcdefghijklmnopqrstuvwxyz234567";

constexpr std::array<int8_t, 256> base58_table() {
  std::array<int8_t, 256> table{};
  // Zero is a real digit value, that of '1', so characters outside the alphabet need -1 as their
  // mark.
  for (auto& entry : table) entry = -1;
  for (size_t i = 0; i < kBase58Alphabet.size(); ++i) {
    table[static_cast<uint8_t>(kBase58Alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}
constexpr auto kBase58Table = base58_table();

// `url` changes only the characters for 62 and 63, and trailing '=' is optional. "TWE=" gives 18
// bits and so the two bytes 4d 61.
std::optional<Bytes> base64_decode(std::string_view text, bool url) {
  auto value_of = [url](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (url ? '-' : '+')) return 62;
    if (c == (url ? '_' : '/')) return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  Bytes out;
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = value_of(c);
    if (value < 0) return std::nullopt;
    // Bits already taken out stay above the live ones; the cast to a byte hides them, and later
    // shifts push them off the top.
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  return out;
}

}  // namespace

std::string base58_encode(ByteView bytes) {
  size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Big-number conversion to base 58, digits kept least significant first.
  std::vector<uint8_t> digits;
  // A byte needs log 256 / log 58, about 1.37, base-58 digits; 138/100 rounds that up.
  digits.reserve(bytes.size() * 138 / 100 + 1);
  for (size_t i = zeros; i < bytes.size(); ++i) {
    // Multiplies the number so far by 256 and adds the byte. For 01 00 the digits go from [1] to
    // [24, 4], as 256 = 4 * 58 + 24, which reads "5R".
    uint32_t carry = bytes[i];
    for (auto& digit : digits) {
      carry += static_cast<uint32_t>(digit) << 8;
      digit = static_cast<uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  // Leading zero bytes add nothing to the number, so each is written as a '1' to keep the length.
  std::string text(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) text.push_back(kBase58Alphabet[*it]);
  return text;
}

std::optional<Bytes> base58_decode(std::string_view text, size_t max_length) {
  if (text.size() > max_length) return std::nullopt;
  size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  std::vector<uint8_t> bytes;  // least significant first
  bytes.reserve(text.size() * 733 / 1000 + 1);
  for (size_t i = ones; i < text.size(); ++i) {
    const int8_t value = kBase58Table[static_cast<uint8_t>(text[i])];
    if (value < 0) return std::nullopt;
    // The reverse step, times 58 plus the digit: "5R" gives 4, then 4 * 58 + 24 = 256, stored as
    // [0, 1] and turned round to 01 00 at the end.
    uint32_t carry = static_cast<uint32_t>(value);
    for (auto& byte : bytes) {
      carry += static_cast<uint32_t>(byte) * 58;
      byte = static_cast<uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  Bytes out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

std::string base32_encode(ByteView bytes) {
  std::string text;
  text.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t buffer = 0;
  int bits = 0;
  for (const uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text.push_back(kBase32Alphabet[(buffer >> bits) & 31]);
    }
  }
  // Pads the last group with zero bits on the right. The byte ff gives 31, then its three
  // left-over bits become 11100, which is 28: "74".
  if (bits > 0) text.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 31]);
  return text;
}

// Refusing non-zero left-over bits keeps two spellings from meaning the same bytes, apart from
// case. "74" leaves 00 after the byte ff and passes; "75" leaves 01 and fails.
std::optional<Bytes> base32_decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() * 5 / 8);
  uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    int value;
    if (c >= 'a' && c <= 'z') {
      value = c - 'a';
    } else if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= '2' && c <= '7') {
      value = c - '2' + 26;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(buffer >> bits));
    }
  }
  // Left-over bits must be zero padding of the last byte, never a whole character.
  if (bits >= 5 || (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<Bytes> decode(std::string_view text) {
  // front() needs a character. A prefix with nothing after it is different: it decodes to an empty
  // buffer, not nullopt.
  if (text.empty()) return std::nullopt;
  const std::string_view rest = text.substr(1);
  switch (text.front()) {
    case 'z':
      return base58_decode(rest, 1024);  // quadratic decoding: keep inputs short
    case 'b':
    case 'B':
      return base32_decode(rest);
    case 'u':
      return base64_decode(rest, true);
    case 'm':
      return base64_decode(rest, false);
    default:
      return std::nullopt;
  }
}

std::string encode_base32(ByteView bytes) { return "b" + base32_encode(bytes); }

std::string encode_base64url(ByteView bytes) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text = "u";
  uint32_t buffer = 0;
  int bits = 0;
  for (const uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text.push_back(alphabet[(buffer >> bits) & 63]);
    }
  }
  // Fills up the last six bits with zeros: the byte ff gives 63 and then 48, so the text is "u_w".
  if (bits > 0) text.push_back(alphabet[(buffer << (6 - bits)) & 63]);
  return text;
}

}  // namespace p2p::multibase
