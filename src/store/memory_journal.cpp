#include "store/memory_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/data_dir.h"
#include "common/json.h"
#include "common/os_error.h"
#include "common/output.h"
#include "common/text.h"
#include "common/time_format.h"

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

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

}  // namespace

std::filesystem::path memory_journal_path() { return get_data_dir() / "quorvane_memory.json"; }

Result<void> append_local_memory(std::string_view memory) {
  const FileDescriptor file(::open(memory_journal_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail(last_os_error_text());
  JsonMap entry;
  entry["timestamp"] = rfc3339_utc_now();
  entry["memory"] = std::string(memory);
  return write_all(file.get(), dump_json(entry) + "\n");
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
  if (!is_valid_utf8(text)) return "[]";
  return text;
}

Result<void> clear_local_memory() {
  print_line("System: Purging local RAG memory database.");
  const FileDescriptor file(::open(memory_journal_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) return fail(last_os_error_text());
  return {};
}

}  // namespace quorvane::store
