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

// Parses JSON text; nullopt on any syntax error (never throws).
std::optional<Json> parse_json(std::string_view text);

}  // namespace quorvane
