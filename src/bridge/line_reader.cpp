#include "bridge/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvane::bridge {
namespace {

constexpr size_t kReadBytes = 64 * 1024;
// A line buffer that grew beyond this is handed back after its line; one that reaches it takes room
// for a whole line at once (a large allocation is mapped, its pages only used as they fill, and it
// never has to be copied while it grows).
constexpr size_t kSmallLineBytes = 1024 * 1024;

}  // namespace

LineReader::LineReader(int fd, size_t max_line_bytes) : fd_(fd), max_line_bytes_(max_line_bytes), buffer_(kReadBytes) {}

void LineReader::keep(const char* bytes, size_t size, bool& cut) {
  if (cut) return;
  if (size > max_line_bytes_ - line_.size()) {
    line_.append(bytes, max_line_bytes_ - line_.size());
    cut = true;
    return;
  }
  if (line_.size() + size > kSmallLineBytes && line_.capacity() < max_line_bytes_) line_.reserve(max_line_bytes_);
  line_.append(bytes, size);
}

std::optional<LineReader::Line> LineReader::next() {
  if (line_.capacity() > kSmallLineBytes) {
    std::string().swap(line_);
  } else {
    line_.clear();
  }
  bool cut = false;
  bool started = false;  // some byte of this line was read
  while (true) {
    if (begin_ == end_) {
      if (ended_) break;
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ended_ = true;
        break;
      }
      begin_ = 0;
      end_ = static_cast<size_t>(got);
    }
    started = true;
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const size_t size = newline != nullptr ? static_cast<size_t>(newline - start) : end_ - begin_;
    keep(start, size, cut);
    begin_ += size;
    if (newline != nullptr) {
      ++begin_;
      return Line{line_, cut};
    }
  }
  if (!started) return std::nullopt;
  return Line{line_, cut};
}

}  // namespace quorvane::bridge
