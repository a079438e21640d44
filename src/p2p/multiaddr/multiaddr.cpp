/*
 * Translates addresses between text, binary and a list of components, driven by one table that
 * gives each protocol's code, name and kind of value. Components hold their values in binary form
 * without a length prefix, whichever form they came from. Both parsers validate values on the way
 * in, while push and with store what they are given, so there the caller answers for the value.
 * The free functions at the end inspect and build single components.
 */
#include "p2p/multiaddr/multiaddr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "p2p/base/multibase.h"
#include "p2p/base/varint.h"

namespace p2p {
namespace {

using namespace protocol_code;

// The kind fixes a value's text syntax, its binary size and its checks. A new kind needs a case in
// value_from_text, value_to_text and check_value, and one in fixed_size unless it is
// length-prefixed.
enum class Value { None, Ip4, Ip6, Port, Text, PeerIdValue, Multibase };

struct ProtocolInfo {
  uint32_t code;
  std::string_view name;
  Value value;
};

// Lookups return the first match, so codes and names must be unique. A protocol not listed here is
// refused by both parsers.
constexpr std::array kProtocols = {
    ProtocolInfo{kIp4, "ip4", Value::Ip4},           ProtocolInfo{kTcp, "tcp", Value::Port},
    ProtocolInfo{kDccp, "dccp", Value::Port},        ProtocolInfo{kIp6, "ip6", Value::Ip6},
    ProtocolInfo{kIp6Zone, "ip6zone", Value::Text},  ProtocolInfo{kDns, "dns", Value::Text},
    ProtocolInfo{kDns4, "dns4", Value::Text},        ProtocolInfo{kDns6, "dns6", Value::Text},
    ProtocolInfo{kDnsaddr, "dnsaddr", Value::Text},  ProtocolInfo{kSctp, "sctp", Value::Port},
    ProtocolInfo{kUdp, "udp", Value::Port},          ProtocolInfo{kP2pWebrtcDirect, "p2p-webrtc-direct", Value::None},
    ProtocolInfo{kP2pCircuit, "p2p-circuit", Value::None}, ProtocolInfo{kP2p, "p2p", Value::PeerIdValue},
    ProtocolInfo{kTls, "tls", Value::None},          ProtocolInfo{kSni, "sni", Value::Text},
    ProtocolInfo{kNoise, "noise", Value::None},      ProtocolInfo{kQuic, "quic", Value::None},
    ProtocolInfo{kQuicV1, "quic-v1", Value::None},   ProtocolInfo{kWebtransport, "webtransport", Value::None},
    ProtocolInfo{kCerthash, "certhash", Value::Multibase}, ProtocolInfo{kWs, "ws", Value::None},
    ProtocolInfo{kWss, "wss", Value::None},          ProtocolInfo{kHttp, "http", Value::None},
    ProtocolInfo{kWebrtc, "webrtc", Value::None},
};

// Applied by both parsers, not by push or with.
constexpr size_t kMaxComponents = 64;
constexpr size_t kMaxValueLength = 1024;

// Takes 64 bits so that a decoded code is compared whole; cut to 32 bits, a huge code could match
// a listed one. The result points into the static table and stays valid.
const ProtocolInfo* by_code(uint64_t code) {
  for (const auto& info : kProtocols) {
    if (info.code == code) return &info;
  }
  return nullptr;
}

const ProtocolInfo* by_name(std::string_view name) {
  // The alias exists only on input: such an address prints back with /p2p/.
  if (name == "ipfs") return by_code(kP2p);  // the old name of /p2p/
  for (const auto& info : kProtocols) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

Expected<void> check_value(const ProtocolInfo& info, ByteView value);

Expected<Bytes> value_from_text(const ProtocolInfo& info, std::string_view text) {
  switch (info.value) {
    case Value::None:
      return Bytes{};
    case Value::Ip4: {
      std::array<uint8_t, 4> address{};
      // inet_pton needs a terminated string, and the view is a slice of the whole address.
      const std::string copy(text);
      if (::inet_pton(AF_INET, copy.c_str(), address.data()) != 1) return failure("invalid IPv4 address '" + copy + "'");
      return Bytes(address.begin(), address.end());
    }
    case Value::Ip6: {
      std::array<uint8_t, 16> address{};
      const std::string copy(text);
      if (::inet_pton(AF_INET6, copy.c_str(), address.data()) != 1) return failure("invalid IPv6 address '" + copy + "'");
      return Bytes(address.begin(), address.end());
    }
    case Value::Port: {
      unsigned port = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
      // from_chars stops at the first non-digit, so the end check refuses "80x", and an
      // overflowing number sets the error. Refusing a leading zero leaves each port one spelling:
      // "0" passes, "080" does not.
      if (error != std::errc() || end != text.data() + text.size() || port > 65535 || text.empty() ||
          (text.size() > 1 && text.front() == '0')) {
        return failure("invalid port '" + std::string(text) + "'");
      }
      // High byte first: 4001 is 0x0fa1 and becomes 0x0f, 0xa1.
      return Bytes{static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xff)};
    }
    case Value::Text: {
      if (text.size() > kMaxValueLength) return failure("invalid " + std::string(info.name) + " value");
      Bytes bytes = to_bytes(text);
      if (auto checked = check_value(info, bytes); !checked) return failure(checked.error());
      return bytes;
    }
    case Value::PeerIdValue: {
      // Base58 and CID text both end up as the same multihash bytes, so a peer given as a CID
      // prints back in base58.
      auto peer = PeerId::parse(text);
      if (!peer) return failure("invalid peer id in /p2p/: " + peer.error());
      return peer->bytes();
    }
    case Value::Multibase: {
      auto bytes = multibase::decode(text);
      if (!bytes || bytes->empty()) return failure("invalid multibase value in /" + std::string(info.name) + "/");
      return std::move(*bytes);
    }
  }
  return failure("unknown value kind");
}

// Values must already have the size check_value demands: the IP cases read 4 or 16 bytes and the
// port case reads two, without looking at the length.
std::string value_to_text(const ProtocolInfo& info, const Bytes& value) {
  switch (info.value) {
    case Value::None:
      return {};
    case Value::Ip4: {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, value.data(), text, sizeof text);
      return text;
    }
    case Value::Ip6: {
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET6, value.data(), text, sizeof text);
      return text;
    }
    case Value::Port:
      return std::to_string((static_cast<unsigned>(value[0]) << 8) | value[1]);
    case Value::Text:
      return std::string(as_text(value));
    case Value::PeerIdValue:
      return multibase::base58_encode(value);
    case Value::Multibase:
      // The base used in the input is not stored, so a value may print differently from how it was
      // written while its bytes are the same.
      return multibase::encode_base64url(value);  // the form certificate hashes are written in
  }
  return {};
}

// Checks a binary value for its protocol: sizes, and that texts and peer ids are well-formed.
Expected<void> check_value(const ProtocolInfo& info, ByteView value) {
  switch (info.value) {
    case Value::None:
      return {};
    case Value::Ip4:
      if (value.size() != 4) return failure("IPv4 value of the wrong size");
      return {};
    case Value::Ip6:
      if (value.size() != 16) return failure("IPv6 value of the wrong size");
      return {};
    case Value::Port:
      if (value.size() != 2) return failure("port value of the wrong size");
      return {};
    case Value::Text:
      if (value.empty()) return failure("empty " + std::string(info.name) + " value");
      for (const uint8_t byte : value) {
        // A slash inside a value would split it into further components when the printed address
        // is parsed again.
        if (byte == '/' || byte < 0x20) return failure("invalid character in " + std::string(info.name) + " value");
      }
      return {};
    case Value::PeerIdValue: {
      auto peer = PeerId::from_bytes(value);
      if (!peer) return failure("invalid peer id in /p2p/: " + peer.error());
      return {};
    }
    case Value::Multibase:
      if (value.empty()) return failure("empty certificate hash");
      return {};
  }
  return {};
}

size_t fixed_size(Value value) {
  switch (value) {
    case Value::None: return 0;
    case Value::Ip4: return 4;
    case Value::Ip6: return 16;
    case Value::Port: return 2;
    // SIZE_MAX is a marker and not a size; None needs its own 0, because such a protocol has
    // neither a value nor a length prefix.
    default: return SIZE_MAX;  // length-prefixed
  }
}

}  // namespace

std::string_view protocol_name(uint32_t code) {
  const ProtocolInfo* info = by_code(code);
  return info == nullptr ? std::string_view("unknown") : info->name;
}

Expected<Multiaddr> Multiaddr::parse(std::string_view text) {
  if (text.empty() || text.front() != '/') return failure("multiaddr must begin with '/'");
  if (text.size() > 4096) return failure("multiaddr too long");
  std::vector<std::string_view> parts;
  size_t start = 1;
  // The <= matters for a trailing slash: start then equals the size and one empty part is added,
  // which is removed below. After a second trailing slash an empty part remains and fails as an
  // unknown protocol.
  while (start <= text.size()) {
    const size_t slash = text.find('/', start);
    const size_t end = slash == std::string_view::npos ? text.size() : slash;
    parts.push_back(text.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // one trailing '/' is allowed
  if (parts.empty()) return failure("empty multiaddr");
  Multiaddr result;
  for (size_t i = 0; i < parts.size(); ++i) {
    const ProtocolInfo* info = by_name(parts[i]);
    if (info == nullptr) return failure("unknown protocol '" + std::string(parts[i]) + "' in multiaddr");
    Component component{info->code, {}};
    if (info->value != Value::None) {
      if (i + 1 >= parts.size()) return failure("missing value for /" + std::string(info->name) + "/");
      // Advancing here consumes the value, so it is not looked up as a protocol: in
      // "/dns/tcp/tcp/80" the first "tcp" is a host name.
      auto value = value_from_text(*info, parts[++i]);
      if (!value) return failure(value.error());
      component.value = std::move(*value);
    }
    if (result.components_.size() == kMaxComponents) return failure("multiaddr has too many components");
    result.components_.push_back(std::move(component));
  }
  return result;
}

// Each round reads a code, then a length if the kind has no fixed size, then the value. Any bad
// component fails the whole address.
Expected<Multiaddr> Multiaddr::from_bytes(ByteView bytes) {
  Multiaddr result;
  size_t offset = 0;
  if (bytes.empty()) return failure("empty multiaddr");
  while (offset < bytes.size()) {
    const varint::Decoded code = varint::decode(bytes.subspan(offset));
    if (code.status != varint::Status::Ok) return failure("invalid protocol code in multiaddr");
    offset += code.length;
    const ProtocolInfo* info = by_code(code.value);
    if (info == nullptr) return failure("unknown protocol code " + std::to_string(code.value) + " in multiaddr");
    size_t size = fixed_size(info->value);
    if (size == SIZE_MAX) {
      const varint::Decoded length = varint::decode(bytes.subspan(offset));
      // The cap comes before the cast, so the length fits size_t on any platform.
      if (length.status != varint::Status::Ok || length.value > kMaxValueLength) {
        return failure("invalid value length in multiaddr");
      }
      offset += length.length;
      size = static_cast<size_t>(length.value);
    }
    // Compared with the bytes that remain, since offset + size is a sum that could wrap in
    // general. This must precede subspan, which requires the range to exist.
    if (size > bytes.size() - offset) return failure("truncated multiaddr");
    const ByteView value = bytes.subspan(offset, size);
    if (auto checked = check_value(*info, value); !checked) return failure(checked.error());
    offset += size;
    if (result.components_.size() == kMaxComponents) return failure("multiaddr has too many components");
    result.components_.push_back(Component{info->code, Bytes(value.begin(), value.end())});
  }
  return result;
}

std::string Multiaddr::to_string() const {
  std::string text;
  for (const auto& component : components_) {
    const ProtocolInfo* info = by_code(component.code);
    // A component whose code is not in the table, possible through push or with, leaves no trace
    // in the text.
    if (info == nullptr) continue;
    text += '/';
    text += info->name;
    if (info->value != Value::None) {
      text += '/';
      text += value_to_text(*info, component.value);
    }
  }
  return text;
}

Bytes Multiaddr::to_bytes() const {
  Bytes out;
  for (const auto& component : components_) {
    varint::encode(component.code, out);
    const ProtocolInfo* info = by_code(component.code);
    // Fixed-size values go out bare: a port is its code and two bytes. A DNS name such as
    // "example.com" gets an 11 in front, which from_bytes needs to find its end.
    if (info != nullptr && fixed_size(info->value) == SIZE_MAX) varint::encode(component.value.size(), out);
    append(out, component.value);
  }
  return out;
}

// Changes this address and returns it for chaining, whereas with() leaves it alone and extends a
// copy.
Multiaddr& Multiaddr::push(Component component) {
  components_.push_back(std::move(component));
  return *this;
}

Multiaddr Multiaddr::with(uint32_t code, Bytes value) const {
  Multiaddr copy = *this;
  copy.components_.push_back(Component{code, std::move(value)});
  return copy;
}

Multiaddr Multiaddr::with_peer_id(const PeerId& peer) const { return with(kP2p, peer.bytes()); }

std::optional<PeerId> Multiaddr::peer_id() const {
  // Only the last component counts. An address ending in /p2p/R/p2p-circuit/p2p/T yields T, and
  // one ending in /p2p-circuit yields nothing, although a relay is named earlier.
  if (components_.empty() || components_.back().code != kP2p) return std::nullopt;
  // Validated again because push and with can store any bytes under this code.
  auto peer = PeerId::from_bytes(components_.back().value);
  if (!peer) return std::nullopt;
  return *peer;
}

Multiaddr Multiaddr::without_peer_id() const {
  Multiaddr copy = *this;
  // Removes at most one component, so a peer id earlier in the address stays.
  if (!copy.components_.empty() && copy.components_.back().code == kP2p) copy.components_.pop_back();
  return copy;
}

bool Multiaddr::has(uint32_t code) const {
  for (const auto& component : components_) {
    if (component.code == code) return true;
  }
  return false;
}

// Index 0 is the last component. The pointer refers into the vector, so adding a component can
// invalidate it.
const Component* Multiaddr::from_end(size_t index) const {
  if (index >= components_.size()) return nullptr;
  return &components_[components_.size() - 1 - index];
}

std::optional<std::string> ip_text(const Component& component) {
  if (component.code != kIp4 && component.code != kIp6) return std::nullopt;
  // The dereference relies on both IP codes staying in the table.
  return value_to_text(*by_code(component.code), component.value);
}

std::optional<uint16_t> port_of(const Component& component) {
  // Other protocols with port values give nothing. The size test guards the two reads below for
  // components built by hand.
  if ((component.code != kTcp && component.code != kUdp) || component.value.size() != 2) return std::nullopt;
  return static_cast<uint16_t>((component.value[0] << 8) | component.value[1]);
}

namespace {

// An address range: the top `bits` bits of `base` are the prefix. The remaining bits of `base`
// must be zero, or the comparison in ip4_is_public could not match.
struct Block {
  std::array<uint8_t, 4> base;
  unsigned bits;
};

bool ip4_is_public(const uint8_t* a) {
  static constexpr Block kSpecial[] = {
      {{0, 0, 0, 0}, 8},      {{10, 0, 0, 0}, 8},     {{100, 64, 0, 0}, 10},  {{127, 0, 0, 0}, 8},
      {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12},  {{192, 0, 0, 0}, 24},   {{192, 0, 2, 0}, 24},
      {{192, 88, 99, 0}, 24}, {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15},  {{198, 51, 100, 0}, 24},
      {{203, 0, 113, 0}, 24}, {{224, 0, 0, 0}, 4},    {{240, 0, 0, 0}, 4},
  };
  const uint32_t value = (uint32_t{a[0]} << 24) | (uint32_t{a[1]} << 16) | (uint32_t{a[2]} << 8) | a[3];
  for (const Block& block : kSpecial) {
    const uint32_t base = (uint32_t{block.base[0]} << 24) | (uint32_t{block.base[1]} << 16) |
                          (uint32_t{block.base[2]} << 8) | block.base[3];
    const uint32_t mask = ~uint32_t{0} << (32 - block.bits);
    if ((value & mask) == base) return false;
  }
  return true;
}

}  // namespace

bool is_public_ip(const Component& component) {
  if (component.code == kIp4 && component.value.size() == 4) return ip4_is_public(component.value.data());
  // Anything that is not a well-formed IP component counts as not public, DNS names included.
  if (component.code != kIp6 || component.value.size() != 16) return false;
  const uint8_t* a = component.value.data();
  // An IPv4-mapped address is as public as the IPv4 address in it.
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(a, a + 12, kMapped)) return ip4_is_public(a + 12);
  // The mask keeps the top three bits, so first bytes 0x20 to 0x3f pass. Loopback, link-local,
  // unique local and multicast addresses all fail here and need no entries of their own.
  if ((a[0] & 0xe0) != 0x20) return false;  // global unicast is 2000::/3
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return false;  // documentation
  // Six bytes are compared because the range is 2001:2::/48; a shorter match would refuse
  // neighbouring addresses.
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x00 && a[3] == 0x02 && a[4] == 0 && a[5] == 0) return false;  // benchmarking
  return true;
}

Component ip4_component(const std::array<uint8_t, 4>& address) { return {kIp4, Bytes(address.begin(), address.end())}; }
Component ip6_component(const std::array<uint8_t, 16>& address) { return {kIp6, Bytes(address.begin(), address.end())}; }
// Uses the same byte order as value_from_text and port_of, so a port built here reads back
// unchanged.
Component port_component(uint32_t code, uint16_t port) {
  return {code, Bytes{static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xff)}};
}
// The text is stored unchecked, so it must already meet the rules in check_value for the address
// to parse again.
Component text_component(uint32_t code, std::string_view text) { return {code, to_bytes(text)}; }

}  // namespace p2p
