#include "common/json.h"

#include <fmt/format.h>

#include <cstdlib>

namespace quorvane {

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_json(const JsonMap& value) {
  return value.dump(-1, ' ', false, JsonMap::error_handler_t::replace);
}

double json_f32(float value) {
  // fmt prints the shortest digits that round-trip the float; reading them as a double keeps
  // exactly those digits when the double is printed again.
  const std::string shortest = fmt::format("{}", value);
  return std::strtod(shortest.c_str(), nullptr);
}

bool json_depth_within(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<Json> parse_json(std::string_view text) {
  if (!json_depth_within(text)) return std::nullopt;
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::optional<JsonMap> parse_json_map(std::string_view text) {
  if (!json_depth_within(text)) return std::nullopt;
  JsonMap parsed = JsonMap::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string json_refusal_reason(std::string_view text) {
  if (!json_depth_within(text)) return fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
  return "not valid JSON";
}

}  // namespace quorvane
