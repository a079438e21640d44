/*
 * Checks JSON writing and reading, UTF-8 decoding, Unicode-aware trimming, splitting and
 * lower-casing, and time formatting. The tests share no state, and many are tables that pass each
 * input to a helper and compare the text that comes back. Json keeps members in the order they
 * were added while JsonMap sorts its keys, and a JsonMap is converted to Json before it is
 * written.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/text.h"
#include "common/unicode_case.h"
#include "common/time_format.h"

namespace {

using quorvane::Json;
using quorvane::JsonMap;

TEST(JsonWriting, FloatsInShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  for (const Case& c : {Case{0.02f, "0.02"}, Case{0.98f, "0.98"}, Case{1.0f, "1.0"}, Case{-1.0f, "-1.0"},
                        Case{0.1f, "0.1"}, Case{0.0f, "0.0"}, Case{0.333333f, "0.333333"}}) {
    // Widened to double, 0.02f is 0.0199999995..., and a plain conversion would print those
    // digits. json_f32 has to yield the short decimal instead.
    EXPECT_EQ(quorvane::dump_json(Json(quorvane::json_f32(c.value))), c.text) << c.value;
  }
}

TEST(JsonWriting, RecordsKeepOrderMapsSortKeys) {
  Json record = Json::object();
  record["zeta"] = 1;
  record["alpha"] = 2;
  EXPECT_EQ(quorvane::dump_json(record), R"({"zeta":1,"alpha":2})");
  JsonMap map = JsonMap::object();
  map["zeta"] = 1;
  map["alpha"] = 2;
  EXPECT_EQ(quorvane::dump_json(Json(map)), R"({"alpha":2,"zeta":1})");
}

TEST(JsonWriting, InvalidUtf8IsReplacedNotThrown) {
  // The literals are split because a hex escape takes in all hex digits that follow, and b is one.
  EXPECT_EQ(quorvane::dump_json(Json("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Text, LossyDecodingReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  // E2 82 is the start of a valid sequence cut short, so it gives one replacement. ED cannot be
  // followed by A0 (a surrogate), and C0 never starts a sequence, so there each byte is replaced
  // by itself: three and two.
  for (const Case& c : {Case{"plain", "plain"}, Case{"\xC3\xA9", "\xC3\xA9"}, Case{"\xFF", r},
                        Case{"\xE2\x82", r}, Case{"\xE2\x82\xAC", "\xE2\x82\xAC"}, Case{"\xED\xA0\x80", r + r + r},
                        Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, Case{"a\xC0\xAF" "b", "a" + r + r + "b"}}) {
    EXPECT_EQ(quorvane::decode_utf8_lossy(c.input), c.expected);
    EXPECT_EQ(quorvane::is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Text, TrimUnicodeWhitespace) {
  EXPECT_EQ(quorvane::trim(" \t\n x y \r\n"), "x y");
  // C2 A0 is the no-break space and E3 80 80 the ideographic space, so trimming has to work on
  // code points, not on single bytes.
  EXPECT_EQ(quorvane::trim("\xC2\xA0" "x" "\xE3\x80\x80"), "x");
  EXPECT_EQ(quorvane::trim("   "), "");
  EXPECT_EQ(quorvane::trim("\xC3\xA9"), "\xC3\xA9");
}

TEST(Text, SplitAtUnicodeWhitespaceRuns) {
  using quorvane::split_whitespace;
  EXPECT_EQ(split_whitespace("  one\t two\u00A0three\u3000"), (std::vector<std::string_view>{"one", "two", "three"}));
  // Text of nothing but whitespace gives no pieces, not one empty piece.
  EXPECT_EQ(split_whitespace(" \n "), std::vector<std::string_view>{});
  EXPECT_EQ(split_whitespace("é\u2003ü"), (std::vector<std::string_view>{"é", "ü"}));
}

TEST(Text, UnicodeLowerCasing) {
  struct Case {
    const char* text;
    const char* lowered;
  };
  const Case cases[] = {
      {"Plain ASCII 42", "plain ascii 42"},
      {"ÄPFEL Über", "äpfel über"},
      {"ΟΔΟΣ ΣΑΣ", "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03B1\u03C2"},  // final sigma at word ends
      {"\u0130stanbul", "i\u0307stanbul"},  // one capital to two code points
      {"\xff", "\xEF\xBF\xBD"},  // invalid UTF-8 comes back replaced
  };
  for (const auto& c : cases) EXPECT_EQ(quorvane::to_lower_unicode(c.text), c.lowered) << c.text;
}

TEST(TimeFormat, CLocaleAmPmAndRfc3339) {
  std::tm afternoon{};
  afternoon.tm_hour = 15;
  afternoon.tm_min = 4;
  afternoon.tm_sec = 5;
  EXPECT_EQ(quorvane::format_time_c("%I:%M:%S %p", afternoon), "03:04:05 PM");
  const std::string now = quorvane::rfc3339_utc_now();
  // Date and time down to the second take 19 characters and the offset 6, so 25 is the length
  // without a fraction. The assertion also keeps the index and substr below in range.
  ASSERT_GE(now.size(), 25u);
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
  EXPECT_EQ(now[10], 'T');
  const size_t dot = now.find('.');
  if (dot != std::string::npos) {
    // Takes off the 6 characters of the offset, everything before the dot and the dot itself: with
    // 29 characters and the dot at 19, 29 - 6 - 19 - 1 leaves 3 digits.
    const size_t digits = now.size() - 6 - dot - 1;
    EXPECT_TRUE(digits == 3 || digits == 6 || digits == 9) << now;
  }
}


TEST(JsonReading, ObjectsOfTooManyMembersAreRefusedOthersRead) {
  // Keys are numbered, so no two are equal and count is the true number of members.
  const auto list = [](size_t count, std::string_view item, bool keyed) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += keyed ? fmt::format("\"k{}\":{}", i, item) : std::string(item);
    }
    return text;
  };
  const size_t bound = quorvane::kMaxJsonObjectMembers;
  // Holds far more commas than the bound allows members. A check that counted commas without
  // regard to nesting or strings would refuse the last three cases.
  const std::string many_items = "[" + list(3 * bound, "0", false) + "]";
  struct Case {
    const char* name;
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"at the bound", "{" + list(bound, "0", true) + "}", true},
      {"one past the bound", "{" + list(bound + 1, "0", true) + "}", false},
      {"past the bound inside an array", "[{" + list(bound + 1, "0", true) + "}]", false},
      {"commas of a member's array are not members", "{" + list(2, many_items, true) + "}", true},
      {"an array of many items", many_items, true},
      {"commas in a string are not members", "{\"k\":\"" + std::string(3 * bound, ',') + "\"}", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quorvane::parse_json(c.text).has_value(), c.read) << c.name;
    if (!c.read) {
      // The message spells out 10000, so a change of kMaxJsonObjectMembers has to change this text
      // too.
      EXPECT_EQ(quorvane::json_refusal_reason(c.text), "a JSON object with more than 10000 members") << c.name;
    }
  }
}

}  // namespace
