#include "tools/file_edit_guard.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "common/data_dir.h"
#include "common/disk_full.h"
#include "common/os_error.h"
#include "common/output.h"
#include "common/text.h"
#include "common/unicode_case.h"
#include "node/peer_lists.h"
#include "store/memory_journal.h"
#include "store/schema.h"

namespace quorvane::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 8> kSensitiveFragments = {
    "windows\\system32", "windows\\syswow64", "/etc/", "/usr/", "/bin/", ".ssh", ".config\\solana", ".config/solana"};
constexpr std::array<std::string_view, 9> kRefusedEndings = {".dll", ".sys", ".exe", ".ps1", ".bat",
                                                             ".cmd", ".sh",  ".vbs", ".msi"};

// A path split as its parent and final component, with "." components and trailing separators not
// counting: "/a/b/" has the parent "/a" and the name "b"; "notes.txt" has the empty parent; "/" has none.
struct SplitPath {
  std::optional<std::string> parent;
  std::optional<std::string> name;
};

SplitPath split_path(std::string_view path) {
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, slash - start);
    if (!component.empty() && component != ".") components.push_back(component);
    start = slash + 1;
  }
  const bool absolute = path.starts_with('/');
  if (components.empty()) {
    // "/" has no parent; "" and "." have an empty one.
    return absolute ? SplitPath{} : SplitPath{std::string(), std::nullopt};
  }
  std::string parent = absolute ? "/" : (path.starts_with("./") ? "." : "");
  for (size_t index = 0; index + 1 < components.size(); ++index) {
    if (!parent.empty() && !parent.ends_with('/')) parent += '/';
    parent += components[index];
  }
  return {parent, std::string(components.back())};
}

std::optional<std::string> utf8_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool path_starts_with(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

std::string outside_roots_text(const fs::path& target) {
  return fmt::format(
      "Security Violation: '{}' is outside approved local workspace roots (Documents, Desktop, Downloads, "
      "Projects, or Quorvane data dir).",
      target.string());
}

// Folders at the top of the data directory that hold only the application's own files: engine
// programs, speech-to-text assets, models (with downloads in progress), the retrieval index, the tray's
// icons, the web view's storage and the users of the shared llama-server.
constexpr std::array<std::string_view, 7> kOwnFolders = {"bin", "whisper", "models", "retrieval-index", "tray",
                                                         kWebviewDirName, "llama_server.users"};

// Files at the top of the data directory that the application writes or reads as its settings: the
// single-instance lock, the active model, the update preferences, the central service's endpoints, and
// the record of the llama-server it runs (which a stop ends) with its lock and its turns.
constexpr std::array<std::string_view, 7> kOwnTopLevelFiles = {
    "instance.lock",     "active_model.json", "model_update_prefs.json", "veltrim_http_endpoints.json",
    "llama_server.json", "llama_server.lock", "llama_server.turns"};

// The name of the application's file that `name` is a version of: the temporary file of a whole-file
// write ("active_model.json.tmp-<hex>") and a key file kept aside ("node_identity.key.damaged-<time>")
// stand for the file itself.
std::string own_file_name(std::string name) {
  for (const std::string_view mark : {".tmp-", ".damaged-"}) {
    if (const size_t at = name.find(mark); at != std::string::npos && at > 0) name.resize(at);
  }
  return name;
}

// The application's own files in its data directory: the store's database with its journal files,
// the memory journal, key files, settings, the lock, models, the engines it runs, the web view's
// storage and the node's peer lists. An edit there would corrupt the store, plant a program or model
// the application starts, let a second copy start beside the running one, rewrite the page's PIN,
// lock and MCP server records, or point the application at addresses or peers of someone's choice.
// Names are compared in lower case, as a file system that ignores letter case would match them.
bool is_own_file(const fs::path& target) {
  std::error_code error;
  const fs::path data_dir = fs::canonical(get_data_dir(), error);
  if (error || !path_starts_with(target, data_dir)) return false;
  const fs::path inside = target.lexically_relative(data_dir);
  const std::string first = inside.empty() ? std::string() : to_lower_unicode(decode_utf8_lossy(inside.begin()->string()));
  if (std::find(kOwnFolders.begin(), kOwnFolders.end(), first) != kOwnFolders.end()) return true;
  const std::string name = own_file_name(to_lower_unicode(decode_utf8_lossy(target.filename().string())));
  const bool top_level = std::distance(inside.begin(), inside.end()) == 1;
  if (top_level && (name == node::kBootstrapFileName || name == node::kKnownPeersFileName ||
                    std::find(kOwnTopLevelFiles.begin(), kOwnTopLevelFiles.end(), name) != kOwnTopLevelFiles.end())) {
    return true;
  }
  const std::string database = store::store_database_path().filename().string();
  for (const std::string& own : {database, database + "-wal", database + "-shm", database + "-journal",
                                 store::memory_journal_path().filename().string()}) {
    if (name == own) return true;
  }
  return name.ends_with(".key") || name.ends_with(".pem");
}

// An existing regular file (a link followed) that anyone may execute.
bool is_executable_file(const fs::path& target) {
  struct stat status {};
  return ::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

// An existing regular file with other names (hard links): what they are cannot be told from here, and
// one of them may be a key or the store of the data directory.
bool has_other_names(const fs::path& target) {
  struct stat status {};
  return ::lstat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1;
}

// The refusal for a resolved target outside the roots or naming a hidden, system or executable path.
Result<void> check_target(const fs::path& target, const std::string& path_as_sent) {
  const auto roots = approved_roots();
  if (std::none_of(roots.begin(), roots.end(), [&](const fs::path& root) { return path_starts_with(target, root); })) {
    return fail(outside_roots_text(target));
  }
  const std::string final_component = target.filename().string();
  const std::string name = is_valid_utf8(final_component) ? to_lower_unicode(final_component) : std::string();
  const std::string whole = to_lower_unicode(target.string());
  const bool sensitive =
      name.starts_with('.') ||
      std::any_of(kSensitiveFragments.begin(), kSensitiveFragments.end(),
                  [&](std::string_view fragment) { return whole.find(fragment) != std::string::npos; }) ||
      std::any_of(kRefusedEndings.begin(), kRefusedEndings.end(),
                  [&](std::string_view ending) { return whole.ends_with(ending); }) ||
      is_own_file(target) || is_executable_file(target) || has_other_names(target);
  if (sensitive) {
    return fail(fmt::format("Security Violation: Modification of sensitive or executable path '{}' is forbidden.",
                            path_as_sent));
  }
  return {};
}

// Where a target that is a symbolic link leads, link after link (a dangling one included, to the path
// it would create); nullopt for a target that is no link; the OS error text for a loop.
Result<std::optional<fs::path>> link_destination(const fs::path& target) {
  constexpr int kMaximumLinks = 40;  // the kernel's own bound
  fs::path current = target;
  for (int links = 0; links <= kMaximumLinks; ++links) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(current, error))) {
      if (links == 0) return std::nullopt;
      fs::path resolved = fs::weakly_canonical(current, error);
      if (error) return fail(os_error_text(error.value()));
      return resolved;
    }
    const fs::path next = fs::read_symlink(current, error);
    if (error) return fail(os_error_text(error.value()));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return fail(os_error_text(ELOOP));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string temporary_name() {
  std::array<unsigned char, 8> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
    random.fill(0);
    const auto pid = static_cast<unsigned>(::getpid());
    std::copy_n(reinterpret_cast<const unsigned char*>(&pid), sizeof pid, random.begin());
  }
  std::string name = ".quorvane-edit-";
  for (const unsigned char byte : random) name += fmt::format("{:02x}", byte);
  return name;
}

bool write_everything(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// Replaces `file` (a name in an existing folder; not followed when it is a link) with `content`:
// written and flushed to a temporary file in the same folder, then renamed over it. An existing file
// keeps its permission bits; one we may not write is refused as the OS would refuse opening it.
Result<void> replace_file_contents(const fs::path& file, std::string_view content) {
  const std::string name = file.filename().string();
  if (name.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  const FileDescriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const fs::path folder_path = file.parent_path();
  const auto error_text = [&](int error) { return file_error_text(folder_path, error); };
  if (folder.get() < 0) return fail(error_text(errno));

  mode_t mode = 0666;
  struct stat existing {};
  if (::fstatat(folder.get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(error_text(EISDIR));
    if (S_ISREG(existing.st_mode)) {
      if (::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0) return fail(error_text(errno));
      mode = existing.st_mode & 07777;
    }
  } else if (errno != ENOENT) {
    return fail(error_text(errno));
  }

  const std::string temporary = temporary_name();
  FileDescriptor output(
      ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (output.get() < 0) return fail(error_text(errno));
  auto abandon = [&](int error) {
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return fail(error_text(error));
  };
  if (mode != 0666) ::fchmod(output.get(), mode);  // the old bits exactly, whatever the umask
  if (!write_everything(output.get(), content) || ::fsync(output.get()) != 0) return abandon(errno);
  if (::close(output.release()) != 0) return abandon(errno);
  if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) return abandon(errno);
  return {};
}

}  // namespace

std::vector<fs::path> approved_roots() {
  std::vector<fs::path> candidates{get_data_dir()};
  std::optional<std::string> home = utf8_environment("USERPROFILE");
  if (!home) home = utf8_environment("HOME");
  if (home) {
    for (const char* folder : {"Documents", "Desktop", "Downloads", "Projects"}) {
      candidates.push_back(fs::path(*home) / folder);
    }
  }
  // The Windows-only "C:\Projects" root has no meaning on this platform and is not offered.
  std::vector<fs::path> roots;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    fs::path resolved = fs::canonical(candidate, error);
    if (!error) roots.push_back(std::move(resolved));
  }
  return roots;
}

Result<void> edit_system_file(const std::string& path, const std::string& content) {
  if (path.find("..") != std::string::npos) return fail("Security Violation: Path traversal '..' is forbidden.");

  const SplitPath split = split_path(path);
  std::error_code error;
  // A parent holding a NUL byte names no folder (the file system would see a shorter name).
  const bool resolvable = split.parent && split.parent->find('\0') == std::string::npos;
  const fs::path parent = resolvable ? fs::canonical(*split.parent, error) : fs::path();
  if (!resolvable || error) {
    return fail(
        fmt::format("Security Violation: Parent directory for '{}' does not exist or cannot be verified.", path));
  }
  const fs::path target = split.name ? parent / *split.name : parent;
  if (auto allowed = check_target(target, path); !allowed) return allowed;

  // A link at the target is written through only when where it leads passes the same checks.
  fs::path destination = target;
  auto linked = link_destination(target);
  if (!linked) return fail(linked.error());
  if (*linked) {
    if (auto allowed = check_target(**linked, path); !allowed) return allowed;
    destination = **linked;
  }

  print_line(fmt::format("GOD MODE: Editing file at '{}'", target.string()));
  return replace_file_contents(destination, content);
}

}  // namespace quorvane::tools
