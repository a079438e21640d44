#pragma once
// A fresh, private HOME for a test: LOCALAPPDATA and USERPROFILE unset, removed afterwards.
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // $HOME/.quorvane, the data directory under this home.
  std::filesystem::path data_dir() const { return path_ / ".quorvane"; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_local_app_data_;
  std::optional<std::string> saved_user_profile_;
};

// A fresh empty directory under the system temp folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quorvane::testing
