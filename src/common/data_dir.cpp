#include "common/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/text.h"

namespace quorvane {
namespace {

std::optional<std::string> unicode_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

void create_private_directories(const std::filesystem::path& dir) {
  // Walk down from the first missing ancestor so every directory we create gets 0700 (mkdir -p with
  // a private mode), while existing parents keep theirs.
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::filesystem::path get_data_dir() {
  std::filesystem::path dir;
  if (auto local_app_data = unicode_env("LOCALAPPDATA")) {
    dir = std::filesystem::path(*local_app_data) / "Quorvane";
  } else if (auto home = unicode_env("HOME")) {
    dir = std::filesystem::path(*home) / ".quorvane";
  } else {
    return ".";
  }
  create_private_directories(dir);
  return dir;
}

}  // namespace quorvane
