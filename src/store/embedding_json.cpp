#include "store/embedding_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace quorvane::store {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the JSON number at the start of `text` (strict grammar), 0 when there is none.
size_t json_number_length(std::string_view text) {
  size_t pos = 0;
  const auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  if (at(pos) == '-') ++pos;
  if (at(pos) == '0') {
    ++pos;
  } else if (is_digit(at(pos))) {
    while (is_digit(at(pos))) ++pos;
  } else {
    return 0;
  }
  if (at(pos) == '.') {
    ++pos;
    if (!is_digit(at(pos))) return 0;
    while (is_digit(at(pos))) ++pos;
  }
  if (at(pos) == 'e' || at(pos) == 'E') {
    ++pos;
    if (at(pos) == '+' || at(pos) == '-') ++pos;
    if (!is_digit(at(pos))) return 0;
    while (is_digit(at(pos))) ++pos;
  }
  return pos;
}

std::optional<float> read_component(std::string_view number) {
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
      const size_t length = json_number_length(text.substr(pos));
      if (length == 0) return std::nullopt;
      const auto component = read_component(text.substr(pos, length));
      if (!component) return std::nullopt;
      if (count < vector.size()) vector[count] = *component;
      ++count;
      pos += length;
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
