#include "store/folder_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/text.h"
#include "common/unicode_case.h"
#include "store/chunking.h"
#include "store/documents.h"
#include "store/ingestion.h"
#include "store/text_terms.h"

namespace quorvane::store {
namespace {

constexpr std::array<std::string_view, 7> kSkippedNames = {".git",   "dist",        "build",       ".venv",
                                                           "target", "__pycache__", "node_modules"};
constexpr std::array<std::string_view, 16> kFileKinds = {"rs",  "ts",  "js",   "py",   "md",   "tsx",  "jsx",  "txt",
                                                         "yml", "csv", "css",  "sql",  "json", "toml", "yaml", "html"};
constexpr off_t kMaxFileBytes = 256000;
constexpr size_t kStoredCharacters = 100000;
// Files stored per write transaction: fewer commits (each one waits for the disk), while other
// writers wait only a few tens of milliseconds for the lock.
constexpr size_t kBatchFiles = 32;
constexpr size_t kBatchBytes = 1 << 20;

// Reads a whole file; nullopt when it cannot be opened or read, or is not a regular file (a FIFO
// or a device would block or never end).
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    std::string bytes;
    bytes.resize(static_cast<size_t>(status.st_size));
    size_t filled = 0;
    bool failed = false;
    while (true) {
      if (filled == bytes.size()) bytes.resize(bytes.size() + 65536);
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed = true;
        break;
      }
      if (got == 0) break;
      filled += static_cast<size_t>(got);
    }
    if (!failed) {
      bytes.resize(filled);
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

std::optional<std::string> real_path_of(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

bool is_inside(std::string_view real_path, std::string_view root) {
  if (real_path == root) return true;
  if (root == "/") return real_path.starts_with('/');
  return real_path.size() > root.size() && real_path.starts_with(root) && real_path[root.size()] == '/';
}

// The ignore names of the folder's own ".gitignore": trimmed non-blank lines that are not comments,
// each with its trailing "/" characters removed.
std::vector<std::string> read_ignore_names(const std::filesystem::path& folder, std::string_view root_real) {
  std::vector<std::string> names;
  const std::filesystem::path file = folder / ".gitignore";
  const auto real = real_path_of(file);
  if (!real || !is_inside(*real, root_real)) return names;
  const auto text = read_regular_file(file);
  if (!text || !is_valid_utf8(*text)) return names;
  std::string_view rest = *text;
  while (true) {
    const size_t end = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, end));
    if (!line.empty() && !line.starts_with('#')) {
      std::string_view name = line;
      while (name.ends_with('/')) name.remove_suffix(1);
      names.emplace_back(name);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

// The part after the last dot; none when there is no dot or the only dot leads the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_indexed_kind(std::string_view name) {
  const auto extension = extension_of(name);
  if (!extension || !is_valid_utf8(*extension)) return false;
  const std::string lowered = to_lower_unicode(*extension);
  return std::find(kFileKinds.begin(), kFileKinds.end(), lowered) != kFileKinds.end();
}

struct PendingDirectory {
  std::filesystem::path path;  // as the walk formed it: the folder argument joined with `relative`
  std::string relative;        // raw bytes, "/"-separated; empty for the folder itself
};

class FolderWalk {
 public:
  FolderWalk(std::string_view workspace_id, std::string_view dir_path, std::string root_real)
      : workspace_id_(workspace_id), dir_path_(dir_path), root_real_(std::move(root_real)) {}

  // The number of documents added, or why storing stopped (the documents added before then stay, and
  // the next call goes on from there).
  Result<uint64_t> run() {
    // Without the documents already stored every file would look new and be stored twice.
    auto known = get_known_documents_by_path(workspace_id_);
    if (!known) return fail(std::move(known.error()));
    known_ = std::move(*known);
    ignore_names_ = read_ignore_names(std::filesystem::path(dir_path_), root_real_);
    struct stat root {};
    if (::stat(std::filesystem::path(dir_path_).c_str(), &root) == 0) visited_.insert({root.st_dev, root.st_ino});

    std::vector<PendingDirectory> stack{{std::filesystem::path(dir_path_), ""}};
    while (!stack.empty()) {
      PendingDirectory directory = std::move(stack.back());
      stack.pop_back();
      if (list_directory(directory, stack)) break;
    }
    store_changed_shared_paths();
    flush();
    if (failure_) return fail(fmt::format("Folder indexing stopped after {} new documents: {}", added_, *failure_));
    return added_;
  }

 private:
  bool is_skipped_name(std::string_view name) const {
    const std::string text = decode_utf8_lossy(name);
    if (std::find(kSkippedNames.begin(), kSkippedNames.end(), text) != kSkippedNames.end()) return true;
    return std::find(ignore_names_.begin(), ignore_names_.end(), text) != ignore_names_.end();
  }

  // Lists one directory; true once the per-call cap is reached or storing failed.
  bool list_directory(const PendingDirectory& directory, std::vector<PendingDirectory>& stack) {
    DIR* listing = ::opendir(directory.path.c_str());
    if (listing == nullptr) return false;
    bool capped = false;
    while (!capped) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Every directory above this entry (below the folder) already passed this check.
      if (is_skipped_name(name)) continue;
      std::string relative = directory.relative.empty() ? std::string(name) : directory.relative + "/" + std::string(name);
      capped = visit_entry(directory.path / std::string(name), std::move(relative), entry->d_type, stack) || failure_;
    }
    ::closedir(listing);
    return capped;
  }

  bool visit_entry(std::filesystem::path path, std::string relative, unsigned char type,
                   std::vector<PendingDirectory>& stack) {
    struct stat status {};
    const bool link = type == DT_LNK || (type == DT_UNKNOWN && ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode));
    if (link) {
      // A link is followed only when its target stays inside the folder.
      const auto target = real_path_of(path);
      if (!target || !is_inside(*target, root_real_)) return false;
    }
    const bool status_read = ::stat(path.c_str(), &status) == 0;
    if (status_read && S_ISDIR(status.st_mode)) {
      if (visited_.insert({status.st_dev, status.st_ino}).second) stack.push_back({std::move(path), std::move(relative)});
      return false;
    }
    if (!is_indexed_kind(path.filename().native())) return false;
    if (status_read && (status.st_size == 0 || status.st_size > kMaxFileBytes || !S_ISREG(status.st_mode))) return false;
    return index_file(path, relative, status_read ? std::optional<off_t>(status.st_size) : std::nullopt);
  }

  bool index_file(const std::filesystem::path& path, const std::string& relative, std::optional<off_t> size) {
    const std::string full_path = decode_utf8_lossy(path.native());
    // Names that are not valid UTF-8 are stored with replacement characters, so several files can share
    // one stored path: each file is matched to a stored document of its path with its size, and each
    // stored document stands for one file only. An unchanged folder therefore adds nothing.
    const auto known = known_.find(full_path);
    std::vector<KnownDocument>* stored = known == known_.end() || known->second.empty() ? nullptr : &known->second;
    const auto take_unchanged = [&](int64_t length) {
      if (stored == nullptr) return false;
      const auto same = std::find_if(stored->begin(), stored->end(),
                                     [&](const KnownDocument& document) { return document.size_bytes == length; });
      if (same == stored->end()) return false;
      stored->erase(same);
      return true;
    };
    // A file whose size matches a stored document is unchanged: it is not even read.
    if (size && take_unchanged(static_cast<int64_t>(*size))) return false;
    const auto text = read_regular_file(path);
    if (!text || !is_valid_utf8(*text)) return false;
    const auto length = static_cast<int64_t>(text->size());
    if (take_unchanged(length)) return false;
    std::string name = decode_utf8_lossy(relative);
    std::string summary = first_line_summary(*text).value_or("Source file: " + name);
    PendingFile file{std::move(name), full_path, std::move(*text), std::move(summary), std::nullopt};
    if (stored != nullptr && !is_valid_utf8(path.native())) {
      // Which stored document a changed file of a shared path replaces is known once every file of the
      // folder has taken its unchanged one.
      changed_shared_.push_back(std::move(file));
      return added_ + pending_.size() + changed_shared_.size() >= kMaxDocumentsPerCall;
    }
    if (stored != nullptr) {
      file.replaced_id = stored->back().id;  // the oldest document of the path
      stored->pop_back();
    }
    pending_bytes_ += file.text.size();
    pending_.push_back(std::move(file));
    if (added_ + pending_.size() + changed_shared_.size() == kMaxDocumentsPerCall || pending_.size() == kBatchFiles ||
        pending_bytes_ >= kBatchBytes) {
      flush();
    }
    return added_ + changed_shared_.size() >= kMaxDocumentsPerCall;
  }

  // The changed files of shared paths replace the stored documents of their path that no file took.
  void store_changed_shared_paths() {
    if (failure_) changed_shared_.clear();
    for (PendingFile& file : changed_shared_) {
      std::vector<KnownDocument>& left = known_[file.full_path];
      if (!left.empty()) {
        file.replaced_id = left.back().id;
        left.pop_back();
      }
      pending_bytes_ += file.text.size();
      pending_.push_back(std::move(file));
      if (pending_.size() == kBatchFiles || pending_bytes_ >= kBatchBytes) flush();
    }
    changed_shared_.clear();
  }

  // Stores the files read so far in one transaction; a failure leaves them (and any document they
  // were to replace) as they were, for the next call, and ends the walk: the call then rejects.
  void flush() {
    if (pending_.empty() || failure_) {
      pending_.clear();
      pending_bytes_ = 0;
      return;
    }
    std::vector<DocumentWrite> requests;
    requests.reserve(pending_.size());
    for (const PendingFile& file : pending_) {
      const auto length = static_cast<int64_t>(file.text.size());
      requests.push_back({{workspace_id_, file.name, file.full_path, length, file.summary,
                           first_characters(file.text, kStoredCharacters)},
                          file.replaced_id});
    }
    if (auto stored = store_documents(requests)) {
      added_ += pending_.size();
    } else {
      failure_ = std::move(stored.error());
    }
    pending_.clear();
    pending_bytes_ = 0;
  }

  struct PendingFile {
    std::string name;
    std::string full_path;
    std::string text;
    std::string summary;
    std::optional<int64_t> replaced_id;
  };

  std::string_view workspace_id_;
  std::string_view dir_path_;
  std::string root_real_;
  std::unordered_map<std::string, std::vector<KnownDocument>> known_;
  std::vector<std::string> ignore_names_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::vector<PendingFile> pending_;
  std::vector<PendingFile> changed_shared_;  // changed files whose stored path other files share
  size_t pending_bytes_ = 0;
  uint64_t added_ = 0;
  std::optional<std::string> failure_;  // the error of the store that failed
};

}  // namespace

Result<uint64_t> index_directory_with_gitignore(std::string_view workspace_id, std::string_view dir_path) {
  const std::filesystem::path folder{std::string(dir_path)};
  struct stat status {};
  const auto root_real = dir_path.empty() ? std::nullopt : real_path_of(folder);
  if (dir_path.empty() || ::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || !root_real) {
    return fail("Directory does not exist: " + std::string(dir_path));
  }
  return FolderWalk(workspace_id, dir_path, *root_real).run();
}

}  // namespace quorvane::store
