// The substring index against a plain scan: random texts over a small alphabet (so pieces repeat and
// needles straddle text boundaries), replaced at random (so positions retire and the lists rebuild).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "team_hub/substring_index.h"

namespace quorvane::team_hub {
namespace {

std::string random_text(std::mt19937& random, size_t max_length) {
  static constexpr std::string_view kAlphabet = "abc \xC3\xA9";  // includes the two bytes of "é"
  std::uniform_int_distribution<size_t> length(0, max_length);
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string text(length(random), ' ');
  for (char& c : text) c = kAlphabet[pick(random)];
  return text;
}

std::vector<uint64_t> scanned(const std::vector<std::string>& texts, std::string_view needle, uint64_t weight) {
  std::vector<uint64_t> counts(texts.size(), 0);
  for (size_t slot = 0; slot < texts.size(); ++slot) {
    if (texts[slot].find(needle) != std::string::npos) counts[slot] += weight;
  }
  return counts;
}

TEST(SubstringIndex, AgreesWithAPlainScanThroughAppendsAndReplacements) {
  std::mt19937 random(12345);
  std::vector<std::string> texts;
  SubstringIndex index;
  for (int step = 0; step < 400; ++step) {
    const bool replace = !texts.empty() && random() % 3 == 0;
    const size_t slot = replace ? random() % texts.size() : texts.size();
    if (replace) {
      texts[slot] = random_text(random, 40);
    } else {
      texts.push_back(random_text(random, 40));
    }
    index.set(slot, texts[slot]);

    for (int probe = 0; probe < 5; ++probe) {
      std::string needle = random_text(random, 7);
      if (needle.size() < 3) needle = "abc";
      std::vector<uint64_t> counts(texts.size(), 0);
      index.add_containing(needle, 2, counts);
      ASSERT_EQ(counts, scanned(texts, needle, 2)) << "step " << step << " needle '" << needle << "'";
    }
  }
}

TEST(SubstringIndex, EdgeCases) {
  std::vector<std::string> texts = {"aaaa", "ab", "xaaax", "", "abc", "bcdz", "abcq"};
  SubstringIndex index;
  for (size_t slot = 0; slot < texts.size(); ++slot) index.set(slot, texts[slot]);
  struct Case {
    const char* needle;
    std::vector<uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"aaa", {1, 0, 1, 0, 0, 0, 0}},    // overlapping occurrences count once per text
      {"aaaa", {1, 0, 0, 0, 0, 0, 0}},
      {"aaaaa", {0, 0, 0, 0, 0, 0, 0}},  // longer than any run
      {"abc", {0, 0, 0, 0, 1, 0, 1}},    // a whole text, and a text's start
      {"abcd", {0, 0, 0, 0, 0, 0, 0}},   // its rarest piece "bcd" opens a text: nothing before it to match
      {"xyz", {0, 0, 0, 0, 0, 0, 0}},    // a piece that occurs nowhere
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> counts(texts.size(), 0);
    index.add_containing(c.needle, 1, counts);
    EXPECT_EQ(counts, c.expected) << c.needle;
  }
}

}  // namespace
}  // namespace quorvane::team_hub
