#include "bridge/request_line.h"

#include <fmt/format.h>

#include <utility>

namespace quorvane::bridge {
namespace {

constexpr std::string_view kInvalidLine = "invalid request line: ";
constexpr std::string_view kExpectedShape = R"(expected {"id":…,"cmd":"…","args":{…}})";
constexpr size_t kNotFound = std::string_view::npos;

size_t skip_space(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// Just past the string that starts at `at` (a quote), or kNotFound when the text ends inside it.
size_t string_end(std::string_view text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;  // the escaped character, a quote included
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return kNotFound;
}

// Where the member value that starts at `at` ends: the position of the ',' or '}' that follows it in
// its object, or kNotFound when the text ends first. Brackets are counted, not checked: the value is
// parsed afterwards.
size_t value_end(std::string_view text, size_t at) {
  size_t depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = string_end(text, at);
      if (at == kNotFound) return kNotFound;
      continue;
    }
    if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return c == '}' ? at : kNotFound;
      --depth;
    } else if (c == ',' && depth == 0) {
      return at;
    }
    ++at;
  }
  return kNotFound;
}

// Longest spelling of the key "id": both letters escaped, "\u0069\u0064" in quotes.
constexpr size_t kLongestIdKey = 14;

bool is_id_key(std::string_view quoted) {
  if (quoted == R"("id")") return true;
  if (quoted.size() > kLongestIdKey || quoted.find('\\') == kNotFound) return false;
  const auto key = parse_json(quoted);
  return key && key->is_string() && key->get_ref<const std::string&>() == "id";
}

}  // namespace

std::string call_too_long_reason() {
  return fmt::format("longer than {} bytes, the most a call can take", kMaxCallBytes);
}

Json call_id_in_prefix(std::string_view text) {
  size_t at = skip_space(text, 0);
  if (at >= text.size() || text[at] != '{') return nullptr;
  ++at;
  while (true) {
    at = skip_space(text, at);
    if (at >= text.size() || text[at] != '"') return nullptr;
    const size_t key_start = at;
    at = string_end(text, at);
    if (at == kNotFound) return nullptr;
    const std::string_view key = text.substr(key_start, at - key_start);
    at = skip_space(text, at);
    if (at >= text.size() || text[at] != ':') return nullptr;
    const size_t value_start = skip_space(text, at + 1);
    const size_t end = value_end(text, value_start);
    if (end == kNotFound) return nullptr;
    if (is_id_key(key)) {
      auto value = parse_json(text.substr(value_start, end - value_start));
      return value ? std::move(*value) : Json(nullptr);
    }
    if (text[end] == '}') return nullptr;
    at = end + 1;
  }
}

RequestLine read_request_line(std::string_view line, LineEnd end) {
  RequestLine request;
  if (end == LineEnd::Whole && line.find_first_not_of(" \t\r") == kNotFound) return request;
  request.kind = RequestLine::Kind::Refused;
  if (end == LineEnd::Cut) {
    request.id = call_id_in_prefix(line);
    request.refusal = fmt::format("{}{}", kInvalidLine, call_too_long_reason());
    return request;
  }
  auto parsed = parse_json(line);
  if (!parsed) {
    request.refusal = fmt::format("{}{}", kInvalidLine, json_refusal_reason(line));
    return request;
  }
  // (find() answers end() for anything but an object.)
  if (const auto id = parsed->find("id"); id != parsed->end()) request.id = std::move(*id);
  const auto command = parsed->find("cmd");
  if (command == parsed->end() || !command->is_string()) {
    request.refusal = fmt::format("{}{}", kInvalidLine, kExpectedShape);
    return request;
  }
  const auto arguments = parsed->find("args");
  request.kind = RequestLine::Kind::Call;
  request.command = std::move(command->get_ref<std::string&>());
  request.arguments = arguments == parsed->end() ? Json::object() : std::move(*arguments);
  return request;
}

}  // namespace quorvane::bridge
