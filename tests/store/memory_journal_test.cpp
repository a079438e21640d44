#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "store/memory_journal.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempHome;

TEST(MemoryJournal, AppendsOneEscapedLinePerEntry) {
  TempHome home;
  EXPECT_EQ(read_local_memory(), "[]");
  ASSERT_TRUE(append_local_memory("A"));
  ASSERT_TRUE(append_local_memory("line\nbreak \"quoted\" \\ \x01 \x7f caf\u00e9"));
  ASSERT_TRUE(append_local_memory(""));
  const std::string journal = read_local_memory();
  const std::regex line(R"re(\{"memory":"(.*)","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00"\}\n)re");
  std::vector<std::string> memories;
  for (auto it = std::sregex_iterator(journal.begin(), journal.end(), line); it != std::sregex_iterator(); ++it) {
    memories.push_back((*it)[1]);
  }
  EXPECT_EQ(memories, (std::vector<std::string>{"A", "line\\nbreak \\\"quoted\\\" \\\\ \\u0001 \x7f caf\u00e9", ""}));
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3);

  struct stat status {};
  ASSERT_EQ(::stat(memory_journal_path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST(MemoryJournal, ClearLeavesAnEmptyFile) {
  TempHome home;
  ASSERT_TRUE(clear_local_memory());
  EXPECT_EQ(read_local_memory(), "");
  ASSERT_TRUE(append_local_memory("kept"));
  ASSERT_TRUE(clear_local_memory());
  EXPECT_EQ(read_local_memory(), "");
}

TEST(MemoryJournal, DirectoryInTheWayAndInvalidText) {
  TempHome home;
  std::filesystem::create_directories(memory_journal_path());
  EXPECT_EQ(append_local_memory("x").error(), "Is a directory (os error 21)");
  EXPECT_EQ(clear_local_memory().error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_local_memory(), "[]");
  std::filesystem::remove(memory_journal_path());
  std::ofstream(memory_journal_path()) << "\xff\xfe not text\n";
  EXPECT_EQ(read_local_memory(), "[]");
}

}  // namespace
}  // namespace quorvane::store
