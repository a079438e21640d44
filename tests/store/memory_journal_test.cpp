/*
 * Exercises a journal that keeps one JSON object per line, covering append, clear and read as well
 * as writes that stop halfway and lines already damaged. A test sets up a TempHome first and then
 * acts through the store functions, or seeds exact bytes with write_journal. Results are checked
 * on two levels: read_local_memory shows what a reader gets, while journal_bytes shows what is on
 * disk, including fragments the reader leaves out.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

#include "common/json.h"
#include "store/memory_journal.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempHome;

TEST(MemoryJournal, AppendsOneEscapedLinePerEntry) {
  TempHome home;
  // Before the first write the answer is "[]", whereas a cleared journal reads as an empty string.
  EXPECT_EQ(read_local_memory(), "[]");
  ASSERT_TRUE(append_local_memory("A"));
  ASSERT_TRUE(append_local_memory("line\nbreak \"quoted\" \\ \x01 \x7f caf\u00e9"));
  ASSERT_TRUE(append_local_memory(""));
  const std::string journal = read_local_memory();
  // The raw string needs its own delimiter because the pattern contains )" itself. A dot does not
  // match a line feed, so the greedy group stays inside one line.
  const std::regex line(R"re(\{"memory":"(.*)","timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00"\}\n)re");
  std::vector<std::string> memories;
  for (auto it = std::sregex_iterator(journal.begin(), journal.end(), line); it != std::sregex_iterator(); ++it) {
    memories.push_back((*it)[1]);
  }
  EXPECT_EQ(memories, (std::vector<std::string>{"A", "line\\nbreak \\\"quoted\\\" \\\\ \\u0001 \x7f caf\u00e9", ""}));
  // The iterator steps over text that does not match, so it is this count that rules out stray
  // lines.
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

TEST(MemoryJournal, DirectoryInTheWay) {
  TempHome home;
  std::filesystem::create_directories(memory_journal_path());
  EXPECT_EQ(append_local_memory("x").error(), "Is a directory (os error 21)");
  EXPECT_EQ(clear_local_memory().error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_local_memory(), "[]");
}

// One entry as the journal stores it.
std::string entry_line(std::string_view memory) {
  return dump_json(JsonMap{{"memory", memory}, {"timestamp", "2024-05-01T10:00:00.250+00:00"}}) + "\n";
}

// Bypasses read_local_memory so that damaged lines stay visible; a file that cannot be opened
// gives an empty string.
std::string journal_bytes() {
  std::ifstream file(memory_journal_path(), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_journal(std::string_view bytes) {
  std::filesystem::create_directories(memory_journal_path().parent_path());
  std::ofstream(memory_journal_path(), std::ios::binary) << bytes;
}

// Files of this process may grow only to `bytes`: a write across the bound is cut short there and the
// next one fails, as on a disk that fills up in the middle of a write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    // Lowers just the soft limit, because an unprivileged process could not raise a lowered hard
    // limit again.
    limited.rlim_cur = bytes;
    // SIGXFSZ ends the process by default; ignored, it lets the write fail with EFBIG instead. The
    // destructor works in reverse, lifting the limit before the old handler returns.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST(MemoryJournal, FailedAppendLeavesTheJournalAsItWas) {
  struct Case {
    const char* where;
    size_t written;  // bytes of the new line that reach the file before the write fails
  };
  const std::string memory = "caf\u00e9 au lait";
  const size_t opening = std::string_view(R"({"memory":")").size();
  for (const Case& c : {Case{"inside a two-byte character", opening + 4}, Case{"right after the memory", opening + 13},
                        Case{"before the first byte", 0}}) {
    TempHome home;
    const std::string before = entry_line("first") + entry_line("second");
    write_journal(before);
    {
      const FileSizeLimit limit(before.size() + c.written);
      const auto appended = append_local_memory(memory);
      ASSERT_FALSE(appended) << c.where;
      EXPECT_EQ(appended.error(), "File too large (os error 27)") << c.where;
    }
    // Reading alone would not prove that the partial line is gone, since the reader drops a
    // damaged tail.
    EXPECT_EQ(journal_bytes(), before) << c.where;
    EXPECT_EQ(read_local_memory(), before) << c.where;
    // Once there is room again, the next entry is a line of its own.
    ASSERT_TRUE(append_local_memory("third"));
    const std::string journal = read_local_memory();
    EXPECT_TRUE(journal.starts_with(before)) << c.where;
    EXPECT_TRUE(journal.substr(before.size()).starts_with(R"({"memory":"third","timestamp":")")) << c.where;
    EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3) << c.where;
  }
}

TEST(MemoryJournal, DamagedLinesAreSkippedAndEveryWholeEntryKept) {
  const std::string a = entry_line("A"), b = entry_line("B \u20ac"), c = entry_line("C");
  const std::string cut_in_character = R"({"memory":"caf)" "\xc3";
  struct Case {
    const char* what;
    std::string journal;
    std::string read;
  };
  // In the glued cases a whole entry begins in the middle of a physical line and must still be
  // found there. With only damage in the file the result is empty, not "[]".
  const std::vector<Case> cases = {
      {"a last line cut inside a character", a + b + cut_in_character, a + b},
      {"an entry glued to a line cut inside a character", a + cut_in_character + b + c, a + b + c},
      {"an entry glued to a line cut between characters", a + R"({"memory":"caf)" + b, a + b},
      {"an entry glued to a line cut in its first name", a + R"({"mem)" + b, a + b},
      {"a line that is not text", a + "\xff\xfe not text\n" + c, a + c},
      {"only damaged lines", cut_in_character + "\n", ""},
      {"whole entries, the last without its line feed", a + b + c.substr(0, c.size() - 1), a + b + c.substr(0, c.size() - 1)},
  };
  for (const Case& test : cases) {
    TempHome home;
    write_journal(test.journal);
    EXPECT_EQ(read_local_memory(), test.read) << test.what;
  }
}

TEST(MemoryJournal, AnAppendAfterALineLeftUnfinishedStartsANewLine) {
  TempHome home;
  const std::string unfinished = entry_line("A") + R"({"memory":"killed while writi)";
  write_journal(unfinished);
  ASSERT_TRUE(append_local_memory("B"));
  const std::string journal = journal_bytes();
  EXPECT_TRUE(journal.starts_with(unfinished + "\n" + R"({"memory":"B","timestamp":")")) << journal;
  const std::string read = read_local_memory();
  EXPECT_TRUE(read.starts_with(entry_line("A") + R"({"memory":"B",)")) << read;
  // The fragment stays on disk, closed off by the added line feed, but reading drops it together
  // with that line feed, which leaves those of A and B.
  EXPECT_EQ(std::count(read.begin(), read.end(), '\n'), 2);
}

}  // namespace
}  // namespace quorvane::store
