// Small files written whole: a failed write leaves the old file, writers of a folder take turns, and
// the temporary files of killed writers are removed while a live writer's stays.
#include "common/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The process may write at most `bytes` into any file, and a write past that fails with EFBIG instead
// of ending the process: the full disk of a test.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_limit_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    ::signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_limit_{};
  sighandler_t saved_handler_;
};

TEST(WholeFile, AWriteThatFailsPartWayLeavesTheOldFileAndNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  ASSERT_TRUE(write_whole_file(file, R"({"key":"old"})"));
  {
    const FileSizeLimit full(64);
    const auto written = write_whole_file(file, std::string(1000, 'x'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "File too large (os error 27)");
    const auto updated = update_whole_file(file, [](const auto&) { return std::optional(std::string(1000, 'y')); });
    EXPECT_FALSE(updated);
  }
  EXPECT_EQ(read_bytes(file), R"({"key":"old"})");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(WholeFile, NewFilesGetTheirModeAndUpdatesSeeTheCurrentContent) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "list.json";
  std::optional<std::string> seen = "unset";
  ASSERT_TRUE(update_whole_file(file, [&](const std::optional<std::string>& current) {
    seen = current;
    return std::optional<std::string>("[1]");
  }));
  EXPECT_EQ(seen, std::nullopt);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_TRUE(update_whole_file(file, [&](const std::optional<std::string>& current) {
    seen = current;
    return std::optional<std::string>();  // leave it
  }));
  EXPECT_EQ(seen, "[1]");
  EXPECT_EQ(read_bytes(file), "[1]");
  ASSERT_TRUE(write_whole_file(dir.path() / "icon.png", "png", 0644));
  ASSERT_EQ(::stat((dir.path() / "icon.png").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

// Read-modify-write from many threads at once: without turns, increments are lost.
TEST(WholeFile, WritersOfAFolderTakeTurnsSoNoUpdateIsLost) {
  testing::TempDir dir;
  const fs::path counter = dir.path() / "counter";
  ASSERT_TRUE(write_whole_file(counter, "0"));
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        (void)update_whole_file(counter, [](const std::optional<std::string>& current) {
          return std::optional(std::to_string(std::stoi(current.value_or("0")) + 1));
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_bytes(counter), std::to_string(kThreads * kRounds));
}

TEST(WholeFile, TemporaryFilesOfKilledWritersGoAndALiveWritersStays) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  // What writers that were killed before their rename leave: unlocked temporary files, of this
  // version's names and of earlier versions'.
  const std::vector<std::string> left_by_killed_writers = {
      "settings.json.tmp-0123456789abcdef", "settings.json.tmp-2870112233", "settings.json.tmp-4242-3"};
  // Names that are not temporary files of this target.
  const std::vector<std::string> not_ours = {"settings.json.tmp-notes.txt", "other.json.tmp-0123456789abcdef",
                                             ".quorvane-edit-00ff", "settings.json.damaged-1700000000"};
  for (const auto& name : left_by_killed_writers) std::ofstream(dir.path() / name) << R"({"key":"ha)";
  for (const auto& name : not_ours) std::ofstream(dir.path() / name) << "keep";
  // A live writer (another process, or another thread here): its temporary file, locked.
  auto live = ReplacementFile::create(target);
  ASSERT_TRUE(live) << live.error();
  const auto live_names = [&] {
    std::set<std::string> names = names_in(dir.path());
    for (const auto& name : left_by_killed_writers) names.erase(name);
    for (const auto& name : not_ours) names.erase(name);
    return names;
  }();
  ASSERT_EQ(live_names.size(), 1u);

  ASSERT_TRUE(write_whole_file(target, R"({"key":"new"})"));
  std::set<std::string> expected(not_ours.begin(), not_ours.end());
  expected.insert(*live_names.begin());
  expected.insert("settings.json");
  EXPECT_EQ(names_in(dir.path()), expected);

  // The live writer finishes; nothing of it is left but the file.
  ASSERT_EQ(::write(live->fd(), "{}", 2), 2);
  ASSERT_TRUE(live->commit());
  expected.erase(*live_names.begin());
  EXPECT_EQ(names_in(dir.path()), expected);
  EXPECT_EQ(read_bytes(target), "{}");
}

TEST(WholeFile, AReplacementNotCommittedLeavesNothing) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "index.bin";
  ASSERT_TRUE(write_whole_file(target, "old"));
  {
    auto replacement = ReplacementFile::create(target);
    ASSERT_TRUE(replacement);
    ASSERT_EQ(::write(replacement->fd(), "new", 3), 3);
    EXPECT_EQ(read_bytes(target), "old");
  }
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"index.bin"});
  EXPECT_EQ(read_bytes(target), "old");
}

TEST(WholeFile, ReadsAreBoundedAndOnlyOfRegularFilesNotLinks) {
  testing::TempDir dir;
  const fs::path fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");
  std::ofstream(dir.path() / "exact") << std::string(16, 'a');
  std::ofstream(dir.path() / "over") << std::string(17, 'a');
  fs::create_symlink(dir.path() / "exact", dir.path() / "link");
  struct Case {
    const char* name;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt}, {"pipe", std::nullopt},  // a named pipe with no writer would block a plain read
      {"folder", std::nullopt},  {"over", std::nullopt},   {"exact", std::string(16, 'a')},
      {"link", std::nullopt},  // never read through a link, whatever it leads to
  };
  for (const auto& c : cases) EXPECT_EQ(read_whole_file(dir.path() / c.name, 16), c.expected) << c.name;
}

}  // namespace
}  // namespace quorvane
