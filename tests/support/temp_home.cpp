/*
 * Points HOME at a new temporary directory for the lifetime of an object, then puts the earlier
 * environment back and deletes the directory. The environment belongs to the whole process, so
 * overlapping TempHome objects must end in reverse order of creation, or a HOME that is already
 * deleted comes back.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>

namespace quorvane::testing {
namespace {

std::optional<std::string> take_env(const char* name) {
  const char* value = std::getenv(name);
  // Unset and set-but-empty stay distinct, so restore_env can bring back either one.
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

TempHome::TempHome()
    : path_(make_temp_dir()),
      saved_home_(take_env("HOME")),
      saved_local_app_data_(take_env("LOCALAPPDATA")),
      saved_user_profile_(take_env("USERPROFILE")) {
  ::setenv("HOME", path_.c_str(), 1);
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("USERPROFILE");
}

TempHome::~TempHome() {
  restore_env("HOME", saved_home_);
  restore_env("LOCALAPPDATA", saved_local_app_data_);
  restore_env("USERPROFILE", saved_user_profile_);
  std::error_code ignored;
  // The error_code form reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace quorvane::testing
