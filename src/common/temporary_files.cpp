#include "common/temporary_files.h"

#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

namespace quorvane {
namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::string> paths;
  bool ending = false;
};

// Never destroyed: writers on other threads may still use it while the process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

bool note_temporary_file(const std::filesystem::path& path) {
  auto& shared = registry();
  const std::lock_guard lock(shared.mutex);
  if (shared.ending) return false;
  shared.paths.insert(path.native());
  return true;
}

void forget_temporary_file(const std::filesystem::path& path) {
  auto& shared = registry();
  const std::lock_guard lock(shared.mutex);
  shared.paths.erase(path.native());
}

void remove_unfinished_temporary_files() {
  auto& shared = registry();
  const std::lock_guard lock(shared.mutex);
  shared.ending = true;
  // A writer that renames its file meanwhile makes this unlink miss (the name is gone); one that renames
  // after it finds its file gone and fails. Either way nothing is left half written.
  for (const std::string& path : shared.paths) ::unlink(path.c_str());
  shared.paths.clear();
}

}  // namespace quorvane
