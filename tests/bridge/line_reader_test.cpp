// Bounded line reading: a line beyond the bound keeps its first bytes, the rest is read past, and the
// lines after it come as usual, however the input arrives in pieces.
#include "bridge/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

using quorvane::bridge::LineReader;

namespace {

using Lines = std::vector<std::pair<std::string, bool>>;  // text, cut

// Everything `input` holds, written into a pipe in pieces of `piece` bytes, read with a bound of `bound`.
Lines read_all(const std::string& input, size_t bound, size_t piece) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (size_t at = 0; at < input.size(); at += piece) {
      const std::string_view part = std::string_view(input).substr(at, piece);
      for (size_t done = 0; done < part.size();) {
        const ssize_t wrote = ::write(fds[1], part.data() + done, part.size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
      }
    }
    ::close(fds[1]);
  });
  Lines lines;
  LineReader reader(fds[0], bound);
  while (const auto line = reader.next()) lines.emplace_back(std::string(line->text), line->cut);
  writer.join();
  ::close(fds[0]);
  return lines;
}

TEST(LineReader, ALineBeyondTheBoundKeepsItsStartAndTheNextLineFollows) {
  const std::string huge(3'000'000, 'x');
  struct Case {
    std::string input;
    size_t bound;
    Lines lines;
  };
  const Case cases[] = {
      {"a\nbb\n\nccc", 8, {{"a", false}, {"bb", false}, {"", false}, {"ccc", false}}},
      {"12345678\n123456789\nok\n", 8, {{"12345678", false}, {"12345678", true}, {"ok", false}}},
      {"abcdefghijkl", 4, {{"abcd", true}}},
      {"{\"id\":5," + huge + "\n{\"id\":6}\n", 2'000'000,
       {{"{\"id\":5," + huge.substr(0, 2'000'000 - 8), true}, {"{\"id\":6}", false}}},
      {huge + "\n" + huge + "\n", 4'000'000, {{huge, false}, {huge, false}}},
      {"", 8, {}},
      {"\n", 8, {{"", false}}},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{3}, size_t{1} << 20}) {
      if (piece < 1024 && c.input.size() > 100'000) continue;
      const Lines lines = read_all(c.input, c.bound, piece);
      ASSERT_EQ(lines.size(), c.lines.size()) << c.input.substr(0, 40) << " in pieces of " << piece;
      for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].first.size(), c.lines[i].first.size()) << "line " << i << ", pieces of " << piece;
        EXPECT_TRUE(lines[i] == c.lines[i]) << "line " << i << ", pieces of " << piece;
      }
    }
  }
}

}  // namespace
