#include "common/json.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <vector>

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

namespace {

enum class JsonShape { Within, TooDeep, TooManyMembers };

// Walks the brackets of `text` (strings skipped; it need not be valid JSON), counting the nesting and,
// when `members` is given, the members of each object by its separating commas.
JsonShape json_shape(std::string_view text, size_t depth_limit, std::optional<size_t> members) {
  struct Open {
    bool object;
    size_t members;
  };
  std::vector<Open> open;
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
      if (open.size() >= depth_limit) return JsonShape::TooDeep;
      open.push_back({c == '{', 1});
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && members && !open.empty() && open.back().object && ++open.back().members > *members) {
      return JsonShape::TooManyMembers;
    }
  }
  return JsonShape::Within;
}

}  // namespace

bool json_depth_within(std::string_view text, size_t limit) {
  return json_shape(text, limit, std::nullopt) == JsonShape::Within;
}

std::optional<Json> parse_json(std::string_view text) {
  if (json_shape(text, kMaxJsonDepth, kMaxJsonObjectMembers) != JsonShape::Within) return std::nullopt;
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
  switch (json_shape(text, kMaxJsonDepth, kMaxJsonObjectMembers)) {
    case JsonShape::TooDeep:
      return fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth);
    case JsonShape::TooManyMembers:
      return fmt::format("a JSON object with more than {} members", kMaxJsonObjectMembers);
    case JsonShape::Within:
      break;
  }
  return "not valid JSON";
}

}  // namespace quorvane
