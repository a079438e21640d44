/*
 * Escapes text into single lines and writes them to standard output or standard error. The print
 * functions and debug_line go through emit, which builds the escaped line with its newline before
 * it takes the lock. Both streams share one mutex, so a blocked write to one also holds up the
 * other.
 */
#include "common/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace quorvane {
namespace {

std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // A short write leaves the rest for the next round; the lock held by emit keeps other lines
    // out meanwhile.
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // best effort: a closed stdout never stops the program
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
}

void append_escaped(std::string& out, unsigned code) {
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\u";
      // Four hex digits, highest first: 0x1b gives 0, 0, 1, b.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
    }
  }
}

// Appends `text` to `out` as as_one_line writes it.
void append_one_line(std::string& out, std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Past the end this reads as 0, so a sequence cut short matches no case below and is copied
    // unchanged.
    const auto next = [&](size_t offset) {
      return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0u;
    };
    if (byte < 0x20 || byte == 0x7f) {
      append_escaped(out, byte);
    } else if (byte == 0xc2 && next(1) >= 0x80 && next(1) <= 0x9f) {  // U+0080..U+009F
      append_escaped(out, next(1));
      ++at;
    } else if (byte == 0xe2 && next(1) == 0x80 && (next(2) == 0xa8 || next(2) == 0xa9)) {  // U+2028, U+2029
      // The third byte carries the low six bits: E2 80 A8 gives 0x2000 + 0x28 = 0x2028.
      append_escaped(out, 0x2000u + (next(2) - 0x80u));
      at += 2;
    } else {
      out.push_back(text[at]);
    }
  }
}

void emit(int fd, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  append_one_line(buffer, line);
  buffer.push_back('\n');
  std::lock_guard lock(output_mutex());
  write_all(fd, buffer);
}

}  // namespace

std::string as_one_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  append_one_line(line, text);
  return line;
}

void print_line(std::string_view line) { emit(STDOUT_FILENO, line); }
void print_error_line(std::string_view line) { emit(STDERR_FILENO, line); }

bool debug_enabled() {
  // Read once, at the first call; later changes go unseen, and an empty value still counts as set.
  static const bool enabled = std::getenv("QUORVANE_DEBUG") != nullptr;
  return enabled;
}

void debug_line(std::string_view line) {
  if (debug_enabled()) emit(STDERR_FILENO, line);
}

}  // namespace quorvane
