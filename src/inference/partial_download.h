#pragma once
// The partial file of a model download ("<model file>.part" in the models folder), shared by every
// process on the data folder. Whoever holds its lock (flock: released when that process and its curl
// end, however they end) downloads into it; anyone else asking for the model follows that download
// by the file's size, and once the lock is free finds the file installed, gone (that download failed)
// or left behind unfinished (its process was killed), which it then takes over.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace quorvane::inference {

class PartialDownload {
 public:
  // Opens the partial file, created when missing, without following a link (a link in its place is
  // removed: no download of ours makes one) and without blocking; anything but a regular file is
  // refused.
  static Result<PartialDownload> open(std::filesystem::path path);

  PartialDownload(PartialDownload&& other) noexcept;
  PartialDownload& operator=(PartialDownload&&) = delete;
  PartialDownload(const PartialDownload&) = delete;
  ~PartialDownload();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Takes the lock without waiting; false while another download holds it.
  bool try_lock();

  // Where the opened file stands now.
  enum class Place { Partial, Installed, Elsewhere };
  Place place(const std::filesystem::path& final_path) const;

  uint64_t size() const;
  // Empties the file for a download from its start.
  Result<void> restart();

  // Why the file is not a whole model file: it holds `expected_size` bytes (when given), at least
  // 1 MiB, and begins with "GGUF". Read from the open file, the one that is moved into place.
  Result<void> check_model_file(std::optional<uint64_t> expected_size) const;

  // Renames the file to `final_path` (replacing what is there, a link too, never following it) and
  // makes sure the file now there is this one.
  Result<void> install(const std::filesystem::path& final_path) const;

  // Removes the partial name while it still names this file.
  void remove() const;

 private:
  PartialDownload(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  bool is_at(const std::filesystem::path& path) const;

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace quorvane::inference
