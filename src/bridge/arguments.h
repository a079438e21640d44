#pragma once
// Typed command arguments. The command table says each key's type; the dispatcher decodes the page's
// JSON object into these values before a body runs, so bodies never see raw argument JSON.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace quorvane::bridge {

enum class ArgType {
  String,
  Boolean,
  Int64,
  UInt64,
  UInt32,
  Int32,
  Port,
  StringArray,
  ByteArray,
  AnyJson,
  PersonalityObject,
  KnowledgeBaseObject,
};

enum class Presence { Required, Optional };

struct ArgSpec {
  const char* key;
  ArgType type;
  Presence presence = Presence::Required;
};

// The chat command's optional persona.
struct Personality {
  std::string name;
  std::string tone;
  std::string context_prompt;
};

// The chat command's optional knowledge documents.
struct KnowledgeBase {
  std::vector<std::string> documents;
};

using ArgValue = std::variant<std::string, bool, int64_t, uint64_t, uint32_t, int32_t, uint16_t,
                              std::vector<std::string>, std::vector<uint8_t>, Json, Personality, KnowledgeBase>;

class Arguments {
 public:
  // A required argument (guaranteed present by decoding).
  template <typename T>
  const T& get(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) throw std::logic_error("argument '" + key + "' is not decoded for this command");
    const T* value = std::get_if<T>(&found->second);
    if (value == nullptr) throw std::logic_error("argument '" + key + "' read with the wrong type");
    return *value;
  }

  // An optional argument: nullopt when it was absent or null.
  template <typename T>
  std::optional<T> optional(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    const T* value = std::get_if<T>(&found->second);
    if (value == nullptr) throw std::logic_error("argument '" + key + "' read with the wrong type");
    return *value;
  }

  void set(std::string key, ArgValue value) { values_.insert_or_assign(std::move(key), std::move(value)); }

 private:
  std::map<std::string, ArgValue, std::less<>> values_;
};

// Decodes `raw` (the page's argument object) by `specs`; the error names the key and the command.
Result<Arguments> decode_arguments(std::string_view command, const std::vector<ArgSpec>& specs, const Json& raw);

}  // namespace quorvane::bridge
