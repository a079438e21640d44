#include "store/embedding_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

namespace quorvane::store {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number read from JSON text, as a double then narrowed to a 32-bit float.
struct NumberRead {
  size_t length = 0;  // 0: no JSON number starts here (strict grammar)
  std::optional<float> value;
};

std::optional<float> narrowed_from_chars(std::string_view number) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // A number too small for a double reads as zero; one too large is not a float at all.
    const size_t exponent = number.find_first_of("eE");
    if (exponent == std::string_view::npos || number.substr(exponent + 1).starts_with('-') == false) return std::nullopt;
    return number.starts_with('-') ? -0.0f : 0.0f;
  }
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return static_cast<float>(value);
}

// Checks the grammar and reads the number in one pass. A number of at most 19 significant digits
// forming w <= 2^53, scaled by 10^e with |e| <= 22, takes a single rounding (w and 10^e are exact
// doubles), so w * 10^e or w / 10^-e is the very double from_chars gives; any other number is left to
// from_chars. Stored embeddings are short decimals: nearly all take the single rounding.
NumberRead read_number(std::string_view text) {
  const size_t size = text.size();
  size_t pos = 0;
  const auto digit_at = [&](size_t i) { return i < size && is_digit(text[i]); };
  const bool negative = pos < size && text[pos] == '-';
  if (negative) ++pos;
  uint64_t mantissa = 0;
  int significant = 0;
  int exponent = 0;
  bool exact = true;
  const auto take = [&](char c, bool fraction) {
    if (fraction) --exponent;
    if (mantissa == 0 && c == '0') return;
    if (++significant > 19) {
      exact = false;
      return;
    }
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
  };
  if (pos < size && text[pos] == '0') {
    ++pos;
  } else if (digit_at(pos)) {
    for (; digit_at(pos); ++pos) take(text[pos], false);
  } else {
    return {};
  }
  if (pos < size && text[pos] == '.') {
    ++pos;
    if (!digit_at(pos)) return {};
    for (; digit_at(pos); ++pos) take(text[pos], true);
  }
  if (pos < size && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    const bool exponent_negative = pos < size && text[pos] == '-';
    if (pos < size && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (!digit_at(pos)) return {};
    int written = 0;
    for (; digit_at(pos); ++pos) {
      if (written < 100000) written = written * 10 + (text[pos] - '0');
    }
    exponent += exponent_negative ? -written : written;
  }
  NumberRead read{pos, std::nullopt};
  if (mantissa == 0 && exact) {
    read.value = negative ? -0.0f : 0.0f;
  } else if (exact && mantissa <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
    double value = static_cast<double>(mantissa);
    value = exponent < 0 ? value / kExactPowersOfTen[-exponent] : value * kExactPowersOfTen[exponent];
    read.value = static_cast<float>(negative ? -value : value);
  } else {
    read.value = narrowed_from_chars(text.substr(0, pos));
    if (!read.value) read.length = 0;
  }
  return read;
}

}  // namespace

std::string embedding_to_json(const Embedding& vector) {
  std::string text;
  text.reserve(vector.size() * 11 + 2);
  text.push_back('[');
  for (size_t i = 0; i < vector.size(); ++i) {
    if (i != 0) text.push_back(',');
    fmt::format_to(std::back_inserter(text), "{}", vector[i]);
  }
  text.push_back(']');
  return text;
}

std::optional<Embedding> parse_embedding_json(std::string_view text) {
  Embedding vector{};
  size_t pos = 0;
  const auto skip_space = [&] {
    while (pos < text.size() && is_json_space(text[pos])) ++pos;
  };
  skip_space();
  if (pos >= text.size() || text[pos] != '[') return std::nullopt;
  ++pos;
  skip_space();
  size_t count = 0;
  if (pos < text.size() && text[pos] == ']') {
    ++pos;
  } else {
    while (true) {
      skip_space();
      const NumberRead number = read_number(text.substr(pos));
      if (number.length == 0) return std::nullopt;
      if (count < vector.size()) vector[count] = *number.value;
      ++count;
      pos += number.length;
      skip_space();
      if (pos >= text.size()) return std::nullopt;
      if (text[pos] == ']') {
        ++pos;
        break;
      }
      if (text[pos] != ',') return std::nullopt;
      ++pos;
    }
  }
  skip_space();
  if (pos != text.size() || count != vector.size()) return std::nullopt;
  return vector;
}

}  // namespace quorvane::store
