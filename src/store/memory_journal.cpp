#include "store/memory_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/data_dir.h"
#include "common/disk_full.h"
#include "common/file_lock.h"
#include "common/json.h"
#include "common/output.h"
#include "common/plain_file.h"
#include "common/text.h"
#include "common/time_format.h"

namespace quorvane::store {
namespace {

// The operating system's text for `error_number`; a full disk also names the folder.
std::string journal_error_text(int error_number) {
  return file_error_text(memory_journal_path().parent_path(), error_number);
}

// 0, or the error number of the write that failed.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// The journal's writers take turns, so that one whose write fails can cut its part off again without
// touching another's entry. Readers take no lock: they skip a line that is still being written.
Result<void> lock_journal(const OpenFile& file) {
  switch (lock_exclusively_within_limit(file.fd())) {
    case LockWait::Taken:
      return {};
    case LockWait::Busy:
      return fail(lock_busy_text(memory_journal_path()));
    case LockWait::Unsupported:
      break;
  }
  return fail(journal_error_text(errno));
}

bool ends_with_line_feed(int fd, off_t size) {
  char last = '\n';
  return size == 0 || (::pread(fd, &last, 1, size - 1) == 1 && last == '\n');
}

// A whole entry: one JSON object (which also means valid UTF-8). A line cut short by a failed write
// or a killed process is not one.
bool is_entry(std::string_view line) { return line.starts_with('{') && JsonMap::accept(line); }

// The whole entry of a line, if any. Earlier versions went on writing after a line cut short, so an
// entry may follow the cut piece on its line; it starts at the last "{"memory":"" (inside an entry
// that text only occurs escaped).
std::optional<std::string_view> entry_of(std::string_view line) {
  if (is_entry(line)) return line;
  const size_t start = line.rfind(R"({"memory":")");
  if (start == 0 || start == std::string_view::npos || !is_entry(line.substr(start))) return std::nullopt;
  return line.substr(start);
}

}  // namespace

std::filesystem::path memory_journal_path() { return get_data_dir() / "quorvane_memory.json"; }

Result<void> append_local_memory(std::string_view memory) {
  const auto file = open_plain_file(memory_journal_path(), O_RDWR | O_APPEND | O_CREAT, 0600);
  if (!file) return fail(file.error());
  if (auto locked = lock_journal(*file); !locked) return locked;
  struct stat status {};
  if (::fstat(file->fd(), &status) != 0) return fail(journal_error_text(errno));
  JsonMap entry;
  entry["timestamp"] = rfc3339_utc_now();
  entry["memory"] = std::string(memory);
  // A line left unfinished by a killed process stays a (skipped) line of its own.
  std::string line = ends_with_line_feed(file->fd(), status.st_size) ? "" : "\n";
  line += dump_json(entry);
  line += '\n';
  if (const int error = write_all(file->fd(), line); error != 0) {
    // Leave the journal as it was: a partial line would hide the entry after it.
    (void)::ftruncate(file->fd(), status.st_size);
    return fail(journal_error_text(error));
  }
  return {};
}

std::string read_local_memory() {
  const auto file = open_plain_file(memory_journal_path(), O_RDONLY);
  if (!file) return "[]";
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file->fd(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return "[]";
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  // Every whole entry, as stored; damaged lines are left out.
  std::string entries;
  entries.reserve(text.size());
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    if (const auto entry = entry_of(line)) entries += *entry;
    rest.remove_prefix(line.size());
  }
  return entries;
}

Result<void> clear_local_memory() {
  print_line("System: Purging local RAG memory database.");
  const auto file = open_plain_file(memory_journal_path(), O_WRONLY | O_CREAT, 0600);
  if (!file) return fail(file.error());
  if (auto locked = lock_journal(*file); !locked) return locked;
  if (::ftruncate(file->fd(), 0) != 0) return fail(journal_error_text(errno));
  return {};
}

}  // namespace quorvane::store
