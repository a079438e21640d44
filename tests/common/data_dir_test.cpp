/*
 * Checks which directory get_data_dir picks as the environment changes, and the mode it ends up
 * with. Each test builds a TempHome first, adjusts the variables or the folder, then calls
 * get_data_dir, so the order matters.
 */
#include "common/data_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_home.h"

namespace {

using quorvane::get_data_dir;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  // A failed stat gives 0, which no test expects, so a missing directory fails the comparison.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

TEST(DataDir, LocalAppDataWinsAndIsCreatedPrivate) {
  quorvane::testing::TempHome home;
  const auto base = home.path() / "appdata" / "nested";
  ::setenv("LOCALAPPDATA", base.c_str(), 1);
  EXPECT_EQ(get_data_dir(), base / "Quorvane");
  EXPECT_TRUE(std::filesystem::is_directory(base / "Quorvane"));
  EXPECT_EQ(mode_of(base / "Quorvane"), 0700u);
  EXPECT_EQ(mode_of(base), 0700u);  // missing parents are created private too
}

TEST(DataDir, HomeWhenLocalAppDataIsUnsetOrNotUnicode) {
  quorvane::testing::TempHome home;
  EXPECT_EQ(get_data_dir(), home.path() / ".quorvane");
  EXPECT_EQ(mode_of(home.path() / ".quorvane"), 0700u);
  ::setenv("LOCALAPPDATA", "/tmp/\xff\xfe", 1);  // not valid UTF-8: ignored
  EXPECT_EQ(get_data_dir(), home.path() / ".quorvane");
}

TEST(DataDir, CurrentDirectoryWithoutEitherVariable) {
  quorvane::testing::TempHome home;
  ::unsetenv("HOME");
  EXPECT_EQ(get_data_dir(), std::filesystem::path("."));
}

TEST(DataDir, ExistingDirectoryKeepsItsMode) {
  quorvane::testing::TempHome home;
  // The mode given here depends on the umask, so the chmod sets 0755, which differs from the 0700
  // of a fresh directory.
  std::filesystem::create_directory(home.path() / ".quorvane");
  ::chmod((home.path() / ".quorvane").c_str(), 0755);
  get_data_dir();
  EXPECT_EQ(mode_of(home.path() / ".quorvane"), 0755u);
}

}  // namespace
