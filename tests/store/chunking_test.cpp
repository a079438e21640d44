/*
 * Checks how text is cut into overlapping chunks, and that lengths are counted in characters
 * rather than bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/chunking.h"

namespace quorvane::store {
namespace {

// The letter is a string so that a character of several bytes can be repeated too.
std::string letters(size_t count, const std::string& letter = "x") {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += letter;
  return text;
}

TEST(Chunking, WindowsOf650CharactersEvery550) {
  struct Case {
    size_t characters;
    std::vector<std::pair<size_t, size_t>> windows;  // first character, length
  };
  // Neighbouring windows share 100 characters. At 1200 the second window ends exactly with the
  // text (550 + 650), so there is no third; one character more starts one at 1100 with 101 left.
  const std::vector<Case> cases = {
      {1, {{0, 1}}},
      {650, {{0, 650}}},
      {651, {{0, 650}, {550, 101}}},
      {1200, {{0, 650}, {550, 650}}},
      {1201, {{0, 650}, {550, 650}, {1100, 101}}},
  };
  for (const auto& c : cases) {
    std::string text;
    // 550 is not a multiple of 26, so a window that starts in the wrong place shows different
    // letters.
    for (size_t i = 0; i < c.characters; ++i) text += static_cast<char>('a' + i % 26);
    const auto chunks = cut_chunks(text);
    ASSERT_EQ(chunks.size(), c.windows.size()) << c.characters;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i], std::string_view(text).substr(c.windows[i].first, c.windows[i].second));
    }
  }
}

TEST(Chunking, CountsCharactersNotBytesAndTrimsOnlyTheEnds) {
  const std::string wide = letters(650, "\u20ac");  // three bytes each
  // 650 characters but 1950 bytes: counting bytes would cut this into several chunks.
  EXPECT_EQ(cut_chunks(wide).size(), 1U);
  const std::string longer = wide + "\u20ac";
  const auto two = cut_chunks(longer);
  ASSERT_EQ(two.size(), 2U);
  EXPECT_EQ(two[1], letters(101, "\u20ac"));

  // The no-break space is trimmed like the other blanks, which leaves nothing to store.
  EXPECT_TRUE(cut_chunks(" \n\t\u00a0 ").empty());
  EXPECT_TRUE(cut_chunks("").empty());
  const auto inner = cut_chunks("\n  one  two\n\n");
  ASSERT_EQ(inner.size(), 1U);
  EXPECT_EQ(inner[0], "one  two");
}

TEST(Chunking, FirstCharactersNeverCutsACharacter) {
  // Two characters, three bytes: a cut after two bytes would split the é.
  EXPECT_EQ(first_characters("h\u00e9llo", 2), "h\u00e9");
  EXPECT_EQ(first_characters("abc", 10), "abc");
  EXPECT_EQ(first_characters("abc", 0), "");
  EXPECT_EQ(count_characters("h\u00e9llo \u20ac"), 7U);
}

}  // namespace
}  // namespace quorvane::store
