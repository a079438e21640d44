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

std::optional<Json> parse_json(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace quorvane
