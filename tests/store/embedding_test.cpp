// The hashed embedding and the term tokeniser are shared with stored databases and other desktops:
// expected values were computed once by an independent implementation and are compared bit for bit.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <cstdint>
#include <utility>
#include <vector>

#include "store/embedding.h"
#include "store/embedding_json.h"
#include "store/text_terms.h"

namespace quorvane::store {
namespace {

using Components = std::vector<std::pair<size_t, uint32_t>>;  // index, IEEE bits of the float

// Pins the term tokeniser and the hashed embedding to fixed results, then checks the JSON form in
// which vectors are stored. Each reference case runs one text through both the tokeniser and the
// embedding; the vector is reduced to its nonzero components so that a table can list them. The
// later tests cover equivalent spellings, Unicode classes and the reading of numbers, where a
// plain double conversion serves as the yardstick. Floats are compared by their bits where stored
// data depends on them, since a result that is merely close would no longer match vectors already
// saved.
struct EmbeddingCase {
  const char* text;
  std::vector<std::string> terms;
  Components nonzero;
};

// Walks the vector from index 0 upwards, so the expected lists must be in ascending order of
// index. A negative zero compares equal to 0.0f and is left out like any other zero.
Components nonzero_components(const Embedding& vector) {
  Components found;
  for (size_t i = 0; i < vector.size(); ++i) {
    if (vector[i] != 0.0f) found.emplace_back(i, std::bit_cast<uint32_t>(vector[i]));
  }
  return found;
}

TEST(Embedding, MatchesIndependentReferenceBitForBit) {
  // Vectors have length one: the two components of "abc" are about 0.4104 and 0.9119, whose
  // squares add up to 1. That is why "abc Abc" gives the very same vector, as counting the term
  // twice only scales it before the division. Texts that yield no terms, such as "a b c d", give a
  // vector of zeros and not a division by zero.
  const std::vector<EmbeddingCase> cases = {
      {"abc", {"abc"}, {{11, 1053956945}, {75, 1063875504}}},
      {"abc Abc", {"abc", "abc"}, {{11, 1053956945}, {75, 1063875504}}},
      {"", {}, {}},
      {"... , !", {}, {}},
      {"a b c d", {}, {}},
      {"Hello, World! 42 times",
       {"hello", "world", "42", "times"},
       {{11, 1054093166}, {24, 1044313980}, {35, 1054093166}, {42, 1044313980}, {46, 1044313980},
        {53, 1054093166}, {56, 1044313980}, {60, 1044313980}, {75, 1044313980}, {77, 1044313980},
        {105, 1044313980}, {115, 1054093166}, {126, 1044313980}}},
      {"Cr\u00e8me br\u00fbl\u00e9e \u2014 na\u00efve caf\u00e9",
       {"cr\u00e8me", "br\u00fbl\u00e9e", "na\u00efve", "caf\u00e9"},
       {{5, 1050397973}, {7, 1042009365}, {9, 1051532482}, {25, 1042009365}, {27, 1042009365},
        {39, 1042009365}, {43, 1051532482}, {44, 1042009365}, {66, 1042009365}, {67, 1042009365},
        {73, 1042009365}, {83, 1042009365}, {86, 1042009365}, {99, 1042009365}, {113, 1042009365},
        {121, 1042009365}, {124, 1051532482}, {125, 1056637773}, {126, 1042009365}}},
      // Capital sigma at the end of a word lower-cases to the final sigma.
      {"\u03a3\u039f\u03a6\u0399\u0391 \u039f\u0394\u039f\u03a3",
       {"\u03c3\u03bf\u03c6\u03b9\u03b1", "\u03bf\u03b4\u03bf\u03c2"},
       {{3, 1044991274}, {17, 1054845715}, {18, 1044991274}, {28, 1044991274}, {35, 1044991274},
        {45, 1044991274}, {56, 1044991274}, {66, 1044991274}, {68, 1044991274}, {79, 1044991274},
        {81, 1044991274}, {107, 1044991274}, {108, 1044991274}, {126, 1054845715}, {127, 1053379882}}},
      // The underscore and the hyphen separate; a lone two-byte letter is a term, a lone ASCII letter not.
      {"snake_case-and-kebab x9 \u00e9",
       {"snake", "case", "and", "kebab", "x9", "\u00e9"},
       {{1, 1056661329}, {6, 1051548728}, {18, 1051548728}, {38, 1042023986}, {56, 1042023986},
        {59, 1051548728}, {69, 1042023986}, {78, 1042023986}, {81, 1051548728}, {90, 1051548728},
        {96, 1042023986}, {106, 1042023986}, {109, 1042023986}, {127, 1042023986}}},
      // Windows cut multi-byte characters.
      {"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8 2024\u5e74",
       {"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", "2024\u5e74"},
       {{4, 1041354518}, {5, 1049743126}, {9, 1041354518}, {14, 1041354518}, {17, 1041354518},
        {27, 1041354518}, {45, 1041354518}, {55, 1041354518}, {65, 1041354518}, {66, 1041354518},
        {71, 1041354518}, {73, 1041354518}, {79, 1041354518}, {81, 1041354518}, {95, 1041354518},
        {98, 1041354518}, {103, 1041354518}, {105, 1041354518}, {106, 1041354518}, {107, 1041354518},
        {109, 1050804874}, {117, 1041354518}, {121, 1055582742}, {125, 1054520992}, {127, 1041354518}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Checked before the vector, so a failure shows whether the splitting into terms changed or
    // only the hashing after it.
    EXPECT_EQ(tokenize_terms(c.text), c.terms);
    EXPECT_EQ(nonzero_components(compute_local_embedding(c.text)), c.nonzero);
  }
}

TEST(Embedding, WordsEqualUpToCaseAndSeparators) {
  const Embedding reference = compute_local_embedding("alpha beta");
  for (const char* text : {"Alpha, beta", "ALPHA...BETA", "alpha   beta\n", "alpha-beta"}) {
    // Exact equality is right here: all spellings reduce to the terms "alpha" and "beta" in the
    // same order, so every step of the arithmetic is the same.
    EXPECT_EQ(compute_local_embedding(text), reference) << text;
  }
  float length = 0.0f;
  for (const float component : reference) length += component * component;
  // The sum and the root round on their own, so the length can only be held to one within a
  // tolerance.
  EXPECT_NEAR(std::sqrt(length), 1.0f, 1e-6f);
}

TEST(TermTokeniser, UsesTheAlphabeticPropertyAndNumericCategories) {
  // Circled letters are Alphabetic (not letters by category); Roman numerals are Nl; superscript
  // digits are No; the combining acute accent is neither and splits "e\u0301t\u00e9".
  EXPECT_EQ(tokenize_terms("\u24b6\u24b7 \u2167 x\u00b2"),
            (std::vector<std::string>{"\u24d0\u24d1", "\u2177", "x\u00b2"}));
  // The accent cuts off the leading "e", which is then a lone ASCII letter and is dropped, leaving
  // "te".
  EXPECT_EQ(tokenize_terms("e\u0301te"), (std::vector<std::string>{"te"}));
  // Dotted capital I takes the full mapping: "i" plus a combining dot, which then separates.
  EXPECT_EQ(tokenize_terms("\u0130stanbul"), (std::vector<std::string>{"stanbul"}));
  // Terms are lower-cased, not case-folded: "ß" stays as it is and does not become "ss". Being two
  // bytes long, it also counts as a term on its own.
  EXPECT_EQ(tokenize_terms("ß STRASSE"), (std::vector<std::string>{"ß", "strasse"}));
  // Words are split at white space alone, including the no-break and the ideographic space.
  // "four-five" is therefore one word here, although the tokeniser would make two terms of it.
  EXPECT_EQ(count_words("  one\u00a0two\tthree \u3000 four-five "), 4U);
  EXPECT_EQ(count_words(" \n "), 0U);
}

TEST(EmbeddingJson, RoundTripsEveryComponentAndRejectsOtherShapes) {
  const Embedding vector = compute_local_embedding("round trip of the stored vector");
  // The text written for a float must lead back to the same float, so saving and loading a vector
  // loses nothing.
  EXPECT_EQ(parse_embedding_json(embedding_to_json(vector)), vector);

  // A list laid out as another writer might do it: spaces around the brackets and commas, a
  // capital exponent, and integers where floats are expected.
  std::string foreign = " [ ";
  for (size_t i = 0; i < kEmbeddingDimensions; ++i) foreign += i == 0 ? "1E-1" : ", 0";
  foreign += " ]\n";
  const auto parsed = parse_embedding_json(foreign);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)[0], 0.1f);

  // Holds one component too few: the loop stops one step early, so the list has
  // kEmbeddingDimensions - 1 zeros.
  std::string short_list = "[0";
  for (size_t i = 1; i + 1 < kEmbeddingDimensions; ++i) short_list += ",0";
  short_list += "]";
  // Two of these texts drop the closing bracket of the short list and add one more element, which
  // brings the count to the right number. They must therefore fail because of the element itself,
  // null or a number with a leading zero.
  for (const std::string& bad : {short_list, std::string("not json"), std::string("[]"), std::string("{}"),
                                 short_list.substr(0, short_list.size() - 1) + ",null]",
                                 short_list.substr(0, short_list.size() - 1) + ",01]", short_list + " x"}) {
    EXPECT_FALSE(parse_embedding_json(bad).has_value()) << bad;
  }
}

// Stored numbers are read as doubles and narrowed to floats: whatever form a number takes, the
// component must be the float that the standard conversion gives (out-of-range tiny numbers read as
// zero, huge ones make the vector unreadable).
TEST(EmbeddingJson, NumbersReadAsTheStandardConversionReadsThem) {
  // Gives the expected float, or nothing when the number is too large for a double. The value is
  // read as a double first and narrowed afterwards, so 1e39 still has a result, infinity as a
  // float, while 1e400 has none.
  const auto reference = [](const std::string& number) -> std::optional<float> {
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The conversion reports the same error for numbers too large and too small. The sign of the
    // exponent tells them apart: 1e-400 becomes zero and keeps its sign, 1e400 is unreadable.
    if (error == std::errc::result_out_of_range) {
      if (number.find("e-") == std::string::npos && number.find("E-") == std::string::npos) return std::nullopt;
      return number.starts_with('-') ? -0.0f : 0.0f;
    }
    return static_cast<float>(value);
  };
  // Chosen around the points where rounding turns. 1.00000005960464477539062501 lies just above
  // the middle between 1 and the next float: read as a double it lands exactly on the middle, and
  // narrowing then goes to the even neighbour, 1. A reader going straight to float would give the
  // next one up. 9007199254740993 is the same kind of middle between two doubles.
  std::vector<std::string> numbers = {
      "0", "-0", "0.0", "-0.000", "0.1", "-0.08838835", "1e-05", "1E+2", "2.5e0", "0.000001", "1e22", "1e23",
      "1e-22", "1e-23", "9007199254740992", "9007199254740993", "18014398509481985", "1234567890123456789",
      "12345678901234567890", "123456789012345678901", "0.30000000000000004", "1.00000005960464477539062499",
      "1.000000059604644775390625", "1.00000005960464477539062501", "3.4028235e38", "3.4028236e38", "1e39",
      "-1e39", "4.9e-324", "2.4703282292062328e-324", "1e-400", "-1e-400", "1e400", "0.000000000000000000000000001",
      "7.006492e-46", "1.4012984e-45", "-1.1754942e-38", "100000000000000000000000e-2", "0.00000000000000000001e20"};
  // The fixed seed makes every run test the same numbers, so a failure can be repeated.
  std::mt19937_64 random(42);
  for (int i = 0; i < 3000; ++i) {
    // Random bits spread over all exponents and reach subnormal floats too, which random values
    // from a range would hardly do. Infinities and NaN have no JSON number and are skipped.
    const float f = std::bit_cast<float>(static_cast<uint32_t>(random()));
    if (std::isfinite(f)) numbers.push_back(fmt::format("{}", f));
    // Scales by powers of two from -60 to 19. The two lines below print the value with up to 23 or
    // 25 decimals, in scientific and in plain form, so some texts carry more digits than a double
    // holds and others are cut to very few.
    const double d = std::ldexp(static_cast<double>(random() % 100000000) + 0.5, static_cast<int>(random() % 80) - 60);
    numbers.push_back(fmt::format("{:.{}e}", i % 2 == 0 ? d : -d, static_cast<int>(random() % 24)));
    numbers.push_back(fmt::format("{:.{}f}", d, static_cast<int>(random() % 26)));
  }
  for (const auto& number : numbers) {
    std::string json = "[";
    // The number stands at every even index with 0.5 between, so it is read at the start of the
    // list and again near its end, at index 126.
    for (size_t i = 0; i < kEmbeddingDimensions; ++i) json += (i == 0 ? "" : ",") + (i % 2 == 0 ? number : "0.5");
    json += "]";
    const auto parsed = parse_embedding_json(json);
    const auto expected = reference(number);
    // Must stop the test on a mismatch, since the components below are read only when both sides
    // have a value.
    ASSERT_EQ(parsed.has_value(), expected.has_value()) << number;
    if (expected) {
      // Comparing bits tells -0 from 0, which an ordinary float comparison would not.
      EXPECT_EQ(std::bit_cast<uint32_t>((*parsed)[0]), std::bit_cast<uint32_t>(*expected)) << number;
      EXPECT_EQ(std::bit_cast<uint32_t>((*parsed)[126]), std::bit_cast<uint32_t>(*expected)) << number;
    }
  }
}

}  // namespace
}  // namespace quorvane::store
