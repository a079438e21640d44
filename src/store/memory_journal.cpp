#include "store/memory_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/data_dir.h"
#include "common/json.h"
#include "common/os_error.h"
#include "common/output.h"
#include "common/text.h"
#include "common/time_format.h"
#include "store/disk_full.h"

namespace quorvane::store {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The operating system's text for `error_number`; a full disk also names the folder.
std::string journal_error_text(int error_number) {
  const std::string text = os_error_text(error_number);
  if (error_number == ENOSPC) return disk_full_text(memory_journal_path().parent_path(), text);
  return text;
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
int lock_exclusively(int fd) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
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
  const FileDescriptor file(::open(memory_journal_path().c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail(journal_error_text(errno));
  if (const int error = lock_exclusively(file.get()); error != 0) return fail(journal_error_text(error));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return fail(journal_error_text(errno));
  JsonMap entry;
  entry["timestamp"] = rfc3339_utc_now();
  entry["memory"] = std::string(memory);
  // A line left unfinished by a killed process stays a (skipped) line of its own.
  std::string line = ends_with_line_feed(file.get(), status.st_size) ? "" : "\n";
  line += dump_json(entry);
  line += '\n';
  if (const int error = write_all(file.get(), line); error != 0) {
    // Leave the journal as it was: a partial line would hide the entry after it.
    (void)::ftruncate(file.get(), status.st_size);
    return fail(journal_error_text(error));
  }
  return {};
}

std::string read_local_memory() {
  const FileDescriptor file(::open(memory_journal_path().c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return "[]";
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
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
  const FileDescriptor file(::open(memory_journal_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail(journal_error_text(errno));
  if (const int error = lock_exclusively(file.get()); error != 0) return fail(journal_error_text(error));
  if (::ftruncate(file.get(), 0) != 0) return fail(journal_error_text(errno));
  return {};
}

}  // namespace quorvane::store
