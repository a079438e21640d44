/*
 * Runs decode_arguments on small JSON objects and checks which values each ArgType lets through,
 * then how the decoded result is read back. A call takes a command name, a list of key specs and
 * the raw arguments, and yields either a decoded set or an error text. Bad input from a caller
 * comes back as that error, while a read that disagrees with the specs throws. The tests share no
 * state, so their order is free.
 */
#include "bridge/arguments.h"

#include <gtest/gtest.h>

using quorvane::Json;
using namespace quorvane::bridge;

namespace {

struct Case {
  ArgType type;
  Json value;
  bool accepted;
};

TEST(ArgumentDecoding, EveryTypeWithItsEdgeValues) {
  // Bounds come in pairs on either side of the limit: Port takes 65535 and refuses 65536. The JSON
  // kind counts as well as the value, so 3.0 is refused for Int64 although it is whole, and 0 is
  // no Boolean. The Int64 minimum is written as a subtraction because 9223372036854775808 does not
  // fit a signed literal.
  const std::vector<Case> cases = {
      {ArgType::String, "text", true},
      {ArgType::String, 5, false},
      {ArgType::Boolean, false, true},
      {ArgType::Boolean, 0, false},
      {ArgType::Int64, -9223372036854775807LL - 1, true},
      {ArgType::Int64, 9223372036854775807LL, true},
      {ArgType::Int64, 9223372036854775808ULL, false},
      {ArgType::Int64, 2.5, false},
      {ArgType::Int64, 3.0, false},
      {ArgType::Int64, "3", false},
      {ArgType::UInt64, 18446744073709551615ULL, true},
      {ArgType::UInt64, -1, false},
      {ArgType::UInt32, 4294967295ULL, true},
      {ArgType::UInt32, 4294967296ULL, false},
      {ArgType::Int32, -2147483648LL, true},
      {ArgType::Int32, 2147483648LL, false},
      {ArgType::Int32, -2147483649LL, false},
      {ArgType::Port, 0, true},
      {ArgType::Port, 65535, true},
      {ArgType::Port, 65536, false},
      {ArgType::Port, -1, false},
      {ArgType::StringArray, Json::array({"a", "b"}), true},
      {ArgType::StringArray, Json::array(), true},
      {ArgType::StringArray, Json::array({"a", 1}), false},
      {ArgType::StringArray, "a", false},
      {ArgType::ByteArray, Json::array({0, 255}), true},
      {ArgType::ByteArray, Json::array({256}), false},
      {ArgType::ByteArray, Json::array({-1}), false},
      {ArgType::ByteArray, Json::array({1.5}), false},
      {ArgType::AnyJson, Json::object({{"a", 1}}), true},
      {ArgType::AnyJson, "s", true},
      {ArgType::PersonalityObject, {{"name", "Sage"}, {"tone", "calm"}, {"context_prompt", "be kind"}}, true},
      {ArgType::PersonalityObject, {{"name", "Sage"}, {"tone", "calm"}}, false},
      {ArgType::KnowledgeBaseObject, {{"documents", {"one", "two"}}}, true},
      {ArgType::KnowledgeBaseObject, {{"documents", {1}}}, false},
      {ArgType::KnowledgeBaseObject, Json::object(), false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Json raw = Json::object();
    raw["key"] = c.value;
    const auto decoded = decode_arguments("some_command", {{"key", c.type}}, raw);
    EXPECT_EQ(decoded.has_value(), c.accepted) << "case " << i << ": " << c.value.dump();
    // EXPECT_EQ lets the loop run on after a mismatch, so error() is read only when decoding
    // really failed. The rfind from position 0 tests for a prefix, leaving the wording after
    // "expected " free.
    if (!c.accepted && !decoded) {
      EXPECT_EQ(decoded.error().rfind("invalid args `key` for command `some_command`: expected ", 0), 0u) << decoded.error();
    }
  }
}

TEST(ArgumentDecoding, OptionalMeansAbsentOrNull) {
  const std::vector<ArgSpec> specs = {{"topK", ArgType::UInt64, Presence::Optional}};
  // The last input is a null in place of the whole argument object, which counts as having no
  // keys.
  for (const Json& raw : {Json::object(), Json{{"topK", nullptr}}, Json()}) {
    auto decoded = decode_arguments("query_rag_workspace_cmd", specs, raw);
    ASSERT_TRUE(decoded) << raw.dump();
    EXPECT_FALSE(decoded->optional<uint64_t>("topK").has_value());
  }
  auto given = decode_arguments("query_rag_workspace_cmd", specs, {{"topK", 7}});
  ASSERT_TRUE(given);
  EXPECT_EQ(given->optional<uint64_t>("topK"), 7u);
}

TEST(ArgumentDecoding, RequiredJsonValueMayBeNullButNotAbsent) {
  // With no Presence given the key is required, as the refusal of the empty object below shows.
  const std::vector<ArgSpec> specs = {{"argumentsJson", ArgType::AnyJson}};
  auto null_value = decode_arguments("call_mcp_tool_cmd", specs, {{"argumentsJson", nullptr}});
  ASSERT_TRUE(null_value);
  EXPECT_TRUE(null_value->get<Json>("argumentsJson").is_null());
  EXPECT_FALSE(decode_arguments("call_mcp_tool_cmd", specs, Json::object()));
}

TEST(ArgumentDecoding, ReadingWithTheWrongTypeIsAProgrammingError) {
  auto decoded = decode_arguments("c", {{"id", ArgType::Int64}}, {{"id", 1}});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->get<int64_t>("id"), 1);
  // The value 1 decoded well; it is the mismatch with the declared Int64 that throws.
  EXPECT_THROW(decoded->get<std::string>("id"), std::logic_error);
  EXPECT_THROW(decoded->get<int64_t>("other"), std::logic_error);
}

}  // namespace
