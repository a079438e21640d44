#pragma once
// JSON writing rules shared by every subsystem:
//  - records serialise field by field in declaration order  -> `Json` (ordered)
//  - objects a body builds as maps have their keys sorted    -> `JsonMap`, converted to `Json` on return
//  - 32-bit floats are written in their shortest form (0.02 prints as 0.02, not 0.019999999552965164)
//  - text is dumped with invalid UTF-8 replaced, never thrown on
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

using Json = nlohmann::ordered_json;
using JsonMap = nlohmann::json;

// Compact JSON text; invalid UTF-8 in strings becomes U+FFFD.
std::string dump_json(const Json& value);
std::string dump_json(const JsonMap& value);

// A 32-bit float as the double that prints with the float's shortest digits.
double json_f32(float value);

// The deepest nesting of arrays and objects accepted from outside input. Writing and copying JSON
// recurse once per level, so deeper text could exhaust a thread's stack.
inline constexpr size_t kMaxJsonDepth = 512;

// True when no array or object in `text` is nested deeper than `limit` (strings are skipped; the text
// need not be valid JSON).
bool json_depth_within(std::string_view text, size_t limit = kMaxJsonDepth);

// The most members accepted in one object of outside input: an ordered object looks each new key up
// among the earlier ones, so reading one with many more would take quadratic time.
inline constexpr size_t kMaxJsonObjectMembers = 10000;

// Parses JSON text; nullopt on any syntax error, on nesting deeper than kMaxJsonDepth and on an object
// of more than kMaxJsonObjectMembers members (never throws).
std::optional<Json> parse_json(std::string_view text);
// The same for map-built objects (keys sorted).
std::optional<JsonMap> parse_json_map(std::string_view text);

// The reason parse_json refused `text`, for answers that name it.
std::string json_refusal_reason(std::string_view text);

}  // namespace quorvane
