#pragma once
// Files written whole: the new content goes to a temporary file beside the target, is flushed to disk
// and renamed over the target, so a reader, a crash or a full disk leaves the old file or the new
// one, never a mixture, an empty file or half of one. Writers of one folder take turns (threads and
// processes alike), so a read-modify-write loses no other writer's change.
//
// A temporary file is "<target name>.tmp-<hex>", locked (flock) by its writer from before it is
// visible until it is renamed or removed. A writer that was killed leaves it unlocked: such leftovers
// are removed by the next writer of the same target, and never while a live writer still holds one.
// A write still unfinished when its process ends on purpose is removed then (common/temporary_files.h).
//
// Nothing is read or written through a link: a read finds a link, a named pipe or anything else that is
// no regular file unreadable, and a write replaces whatever name stands at the target (a link, not
// what it leads to), except a directory. A writer waits for its turn at most the lock wait (file_lock.h).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane {

// Settings, key and list files are tiny; anything larger is not one of ours.
inline constexpr size_t kMaxSmallFileBytes = 1024 * 1024;

// The whole content of a regular file; nullopt when it is missing, unreadable, a link or anything else
// that is not a regular file, or larger than `limit`.
std::optional<std::string> read_whole_file(const std::filesystem::path& path, size_t limit = kMaxSmallFileBytes);

// Replaces `path` with `content` (a new file gets `mode`). On failure the old file is untouched and
// the error is the operating system's text (on a full disk, the disk-full message naming the folder),
// or the lock's busy text when another writer kept the folder for the whole wait.
Result<void> write_whole_file(const std::filesystem::path& path, std::string_view content, unsigned mode = 0600);

// Reads `path` (nullopt when it cannot be read), hands the content to `change` and writes its answer
// whole, all while no other writer of the folder runs; `change` answers nullopt to leave the file as it
// is. `change` must not write files of the same folder itself.
using FileChange = std::function<std::optional<std::string>(const std::optional<std::string>& current)>;
Result<void> update_whole_file(const std::filesystem::path& path, const FileChange& change, unsigned mode = 0600);

// Removes the temporary files of `target` that no live writer holds (left by a writer that ended
// before its rename).
void remove_stale_temporary_files(const std::filesystem::path& target);

// The temporary file of one replacement, for writers that fill it themselves (large files, written
// in pieces). Nothing is visible at the target before commit(); the destructor removes the temporary
// file unless it was committed.
class ReplacementFile {
 public:
  static Result<ReplacementFile> create(const std::filesystem::path& target, unsigned mode = 0600);

  int fd() const { return fd_; }

  // Whether commit() flushes the content to disk first: files that check themselves on reading
  // (checksums) and can be made again may skip it.
  enum class Flush { ToDisk, Skip };
  // Closes the file and renames it over the target.
  Result<void> commit(Flush flush = Flush::ToDisk);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ~ReplacementFile();

 private:
  ReplacementFile(std::filesystem::path target, std::filesystem::path temporary, int fd);
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

}  // namespace quorvane
