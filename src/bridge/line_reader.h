#pragma once
// Lines read from a descriptor with a bound: a line longer than the bound keeps only its first bytes
// and the rest is read past without being stored, so that memory stays near the bound whatever a
// writer sends, and the next line is read as usual.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::bridge {

class LineReader {
 public:
  // Reads `fd` (left open), keeping at most `max_line_bytes` of a line.
  LineReader(int fd, size_t max_line_bytes);

  struct Line {
    std::string_view text;  // without its '\n'; valid until the next call
    bool cut = false;       // longer than the bound: `text` is its first max_line_bytes bytes
  };
  // The next line (the last one may lack its '\n'); nullopt at the end of the input or on a read error.
  std::optional<Line> next();

 private:
  void keep(const char* bytes, size_t size, bool& cut);

  int fd_;
  size_t max_line_bytes_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
  std::string line_;
};

}  // namespace quorvane::bridge
