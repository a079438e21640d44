// Opening the application's files: whatever stands under a name, the open answers at once, never goes
// through a link, and says what it found when that is not a regular file.
#include "common/plain_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A listening Unix socket bound to `path`, closed with the object (the name stays).
class BoundSocket {
 public:
  explicit BoundSocket(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds leaves the last byte of the zeroed address as the
    // terminator, so the path has to fit in what remains.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    (void)::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~BoundSocket() { ::close(fd_); }

 private:
  int fd_;
};

TEST(PlainFile, OpensOnlyRegularFilesAndSaysWhatElseStandsThere) {
  testing::TempDir dir;
  const fs::path folder = dir.path();
  std::ofstream(folder / "file") << "content";
  fs::create_symlink(folder / "file", folder / "link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_directory(folder / "folder");
  const BoundSocket socket(folder / "socket");

  // The refusal is compared whole, so the exact wording is part of what is tested. For a folder or
  // a missing name it is the system's error text, for the other kinds a sentence that starts with
  // the full path.
  struct Case {
    const char* name;
    int flags;
    std::optional<std::string> refusal;  // nullopt: opened
  };
  const auto link = [&](const char* name) {
    return (folder / name).string() + " is a symbolic link, which Quorvane AI does not follow; remove it and try again.";
  };
  // The pipe is tried in both directions because an ordinary open would wait for the other end in
  // each: a reader for a writer, a writer for a reader. Nobody opens that other end here, so an
  // open that waits would hang the test.
  const std::vector<Case> cases = {
      {"file", O_RDONLY, std::nullopt},
      {"file", O_RDWR | O_APPEND, std::nullopt},
      {"new", O_WRONLY | O_CREAT, std::nullopt},
      {"missing", O_RDONLY, "No such file or directory (os error 2)"},
      {"link", O_RDONLY, link("link")},
      {"link", O_WRONLY | O_CREAT, link("link")},
      {"dangling", O_WRONLY | O_CREAT, link("dangling")},  // would create the file it names
      {"pipe", O_RDONLY, (folder / "pipe").string() + " is a named pipe, not a regular file; remove it and try again."},
      {"pipe", O_WRONLY, (folder / "pipe").string() + " is a named pipe, not a regular file; remove it and try again."},
      {"socket", O_RDONLY, (folder / "socket").string() + " is a socket, not a regular file; remove it and try again."},
      {"folder", O_RDONLY, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with flags " + std::to_string(c.flags));
    const auto opened = open_plain_file(folder / c.name, c.flags);
    if (!c.refusal) {
      ASSERT_TRUE(opened) << opened.error();
      // An open that must not wait may use O_NONBLOCK on the way, but the descriptor handed out
      // must not keep it, or later reads and writes could return early.
      EXPECT_EQ(::fcntl(opened->fd(), F_GETFL) & O_NONBLOCK, 0);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), *c.refusal);
  }
  EXPECT_FALSE(fs::exists(folder / "nowhere"));
  EXPECT_TRUE(check_plain_file(folder / "file"));
  // A missing name passes this check, whereas opening it with O_RDONLY fails with error 2. A link
  // is refused with the same sentence as on opening.
  EXPECT_TRUE(check_plain_file(folder / "missing"));
  EXPECT_EQ(check_plain_file(folder / "link").error(), link("link"));
}

}  // namespace
}  // namespace quorvane
