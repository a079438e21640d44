/*
 * Turns the raw JSON arguments of a bridge command into typed values, checked against the
 * command's list of specs. decode_arguments walks the specs in order, looks each key up and hands
 * the value found to convert, which picks a strict conversion by type; the small helpers deal with
 * integers, string lists and records. A helper reports a mismatch as nullopt, and only
 * decode_arguments turns that into an error text, so the first bad argument ends the decoding and
 * no partial result is returned. Nothing is kept between calls except a constant empty object.
 */
#include "bridge/arguments.h"

#include <fmt/format.h>

#include <limits>

namespace quorvane::bridge {
namespace {

// Completes the phrase "expected ..., found ..." in the error of decode_arguments, so each text
// has to describe what convert accepts for that type.
const char* expectation(ArgType type) {
  switch (type) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Int64: return "a 64-bit signed integer";
    case ArgType::UInt64: return "a 64-bit unsigned integer";
    case ArgType::UInt32: return "a 32-bit unsigned integer";
    case ArgType::Int32: return "a 32-bit signed integer";
    case ArgType::Port: return "a port number from 0 to 65535";
    case ArgType::StringArray: return "an array of strings";
    case ArgType::ByteArray: return "an array of byte values from 0 to 255";
    case ArgType::AnyJson: return "a JSON value";
    case ArgType::PersonalityObject:
      return "an object with the strings name, tone and context_prompt, or an array of the three";
    case ArgType::KnowledgeBaseObject: return "an object with the array of strings documents, or an array of it";
  }
  return "a value";
}

// The integer inside a JSON number when it is one (floats never are, whatever their value).
std::optional<int64_t> as_signed(const Json& value) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // numbers. Without it, 9223372036854775808 would reach the signed branch and be converted to a
  // negative value instead of being refused.
  if (value.is_number_unsigned()) {
    const auto unsigned_value = value.get<uint64_t>();
    if (unsigned_value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(unsigned_value);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

std::optional<uint64_t> as_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer()) {
    const auto signed_value = value.get<int64_t>();
    // A negative number is refused before the cast, which would otherwise wrap -1 to
    // 18446744073709551615.
    if (signed_value < 0) return std::nullopt;
    return static_cast<uint64_t>(signed_value);
  }
  return std::nullopt;
}

// Narrows to T only after the range check, so nothing is truncated: for uint16_t, 65535 passes and
// 65536 gives nullopt instead of 0.
template <typename T>
std::optional<ArgValue> bounded_unsigned(const Json& value) {
  const auto number = as_unsigned(value);
  if (!number || *number > std::numeric_limits<T>::max()) return std::nullopt;
  return ArgValue(static_cast<T>(*number));
}

// All or nothing: one item that is not a string refuses the whole list, while an empty array gives
// an empty list.
std::optional<std::vector<std::string>> as_strings(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    strings.push_back(item.get<std::string>());
  }
  return strings;
}

// The fields of a record argument, in declaration order: from an object by key, or from an array
// holding exactly one value per field, by position. nullopt when a field is missing or the length
// differs.
std::optional<std::vector<const Json*>> record_fields(const Json& value, std::initializer_list<const char*> keys) {
  // The pointers refer into `value`, so they are usable only while it lives. Extra keys in an
  // object are ignored, whereas an extra array element is refused.
  std::vector<const Json*> fields;
  if (value.is_array()) {
    if (value.size() != keys.size()) return std::nullopt;
    for (const auto& element : value) fields.push_back(&element);
    return fields;
  }
  if (!value.is_object()) return std::nullopt;
  for (const char* key : keys) {
    const auto found = value.find(key);
    if (found == value.end()) return std::nullopt;
    fields.push_back(&*found);
  }
  return fields;
}

// Nothing is coerced: the string "5" is not a number, and 1 is not a boolean.
std::optional<ArgValue> convert(ArgType type, const Json& value) {
  switch (type) {
    case ArgType::String:
      if (value.is_string()) return ArgValue(value.get<std::string>());
      return std::nullopt;
    case ArgType::Boolean:
      if (value.is_boolean()) return ArgValue(value.get<bool>());
      return std::nullopt;
    case ArgType::Int64:
      if (auto number = as_signed(value)) return ArgValue(*number);
      return std::nullopt;
    case ArgType::UInt64:
      return bounded_unsigned<uint64_t>(value);
    case ArgType::UInt32:
      return bounded_unsigned<uint32_t>(value);
    case ArgType::Int32: {
      const auto number = as_signed(value);
      // Compared as 64-bit values before the cast, so 2147483648 is refused rather than wrapped.
      if (!number || *number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
      }
      return ArgValue(static_cast<int32_t>(*number));
    }
    case ArgType::Port:
      return bounded_unsigned<uint16_t>(value);
    case ArgType::StringArray:
      if (auto strings = as_strings(value)) return ArgValue(std::move(*strings));
      return std::nullopt;
    case ArgType::ByteArray: {
      if (!value.is_array()) return std::nullopt;
      std::vector<uint8_t> bytes;
      bytes.reserve(value.size());
      for (const auto& item : value) {
        const auto number = as_unsigned(item);
        if (!number || *number > 255) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*number));
      }
      return ArgValue(std::move(bytes));
    }
    case ArgType::AnyJson:
      return ArgValue(value);
    case ArgType::PersonalityObject: {
      const auto fields = record_fields(value, {"name", "tone", "context_prompt"});
      if (!fields) return std::nullopt;
      Personality personality;
      // The indexes follow the order of the key list given to record_fields; a change to one needs
      // the same change to the other.
      for (auto [field, element] : {std::pair{&personality.name, (*fields)[0]}, std::pair{&personality.tone, (*fields)[1]},
                                    std::pair{&personality.context_prompt, (*fields)[2]}}) {
        if (!element->is_string()) return std::nullopt;
        *field = element->get<std::string>();
      }
      return ArgValue(std::move(personality));
    }
    case ArgType::KnowledgeBaseObject: {
      // In the array form the document list is itself the single element: [["a", "b"]] is
      // accepted, but ["a", "b"] has two elements and fails the length check.
      const auto fields = record_fields(value, {"documents"});
      if (!fields) return std::nullopt;
      auto documents = as_strings(*(*fields)[0]);
      if (!documents) return std::nullopt;
      return ArgValue(KnowledgeBase{std::move(*documents)});
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Arguments> decode_arguments(std::string_view command, const std::vector<ArgSpec>& specs, const Json& raw) {
  static const Json kEmptyObject = Json::object();
  // Anything but an object counts as having no keys: a command with only optional arguments still
  // decodes, and a required one is reported as missing.
  const Json& object = raw.is_object() ? raw : kEmptyObject;
  Arguments arguments;
  for (const ArgSpec& spec : specs) {
    const auto found = object.find(spec.key);
    // null means "absent" except for a JSON-value argument, which passes null on unchanged.
    const bool absent = found == object.end() || (found->is_null() && spec.type != ArgType::AnyJson);
    if (absent) {
      // The key is left unset and no default is stored.
      if (spec.presence == Presence::Optional) continue;
      return fail(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", spec.key,
                              command, command, spec.key));
    }
    auto value = convert(spec.type, *found);
    // This applies to optional arguments too: a value that is present with the wrong type is an
    // error, not an absence.
    if (!value) {
      return fail(fmt::format("invalid args `{}` for command `{}`: expected {}, found {}", spec.key, command,
                              expectation(spec.type), dump_json(*found).substr(0, 80)));
    }
    arguments.set(spec.key, std::move(*value));
  }
  return arguments;
}

}  // namespace quorvane::bridge
