// The guarded file write against a real home folder: the path tricks of the table are refused with
// the exact texts, and nothing outside the approved roots (or any old content) is ever touched.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include <fstream>

#include "support/temp_home.h"
#include "support/scoped_environment.h"
#include "test_processes.h"
#include "tools/file_edit_guard.h"

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnvironment;
using quorvane::testing::TempDir;
using quorvane::testing::TempHome;
using quorvane::tools::approved_roots;
using quorvane::tools::edit_system_file;

namespace {

std::string read_file(const fs::path& path) { return quorvane::testing::read_whole_file(path); }

// Takes the path after links are resolved: for a link that leaves the roots, the guard names where
// it leads. The sensitive text below instead repeats the path as the caller gave it.
std::string outside(const fs::path& target) {
  return "Security Violation: '" + target.string() +
         "' is outside approved local workspace roots (Documents, Desktop, Downloads, Projects, or Quorvane data dir).";
}

std::string sensitive(const std::string& path) {
  return "Security Violation: Modification of sensitive or executable path '" + path + "' is forbidden.";
}

// Takes a plain string because the table passes paths that are empty or hold a NUL byte, and the
// message must repeat them unchanged.
std::string no_parent(const std::string& path) {
  return "Security Violation: Parent directory for '" + path + "' does not exist or cannot be verified.";
}

const std::string kTraversal = "Security Violation: Path traversal '..' is forbidden.";

struct OwnFileCase {
  fs::path path;
  bool refused;  // else written
};

// Edits each path: a refused one gets the sensitive-path text, any other is written.
void expect_refused_or_written(const std::vector<OwnFileCase>& cases) {
  // The cases run in order and their writes stay on disk for later ones. A failed ASSERT leaves
  // this helper only: the remaining cases are skipped, but the calling test goes on to its own
  // checks.
  for (const OwnFileCase& c : cases) {
    auto result = edit_system_file(c.path.string(), "edited");
    if (c.refused) {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), sensitive(c.path.string())) << c.path;
    } else {
      ASSERT_TRUE(result) << c.path << ": " << result.error();
      EXPECT_EQ(read_file(c.path), "edited") << c.path;
    }
  }
}

// Gives each test a home with the usual folders and a second temporary directory outside it. Tests
// build paths from home_ and outside_, not from the raw temporary paths.
class FileEditGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The guard reports resolved paths, so the expected texts must be built from a resolved base
    // too. Otherwise a temporary directory that is itself reached through a link would make them
    // differ.
    home_ = fs::canonical(home.path());
    // Documents2 is a decoy: its path begins with the text of the approved Documents folder, yet
    // it is not inside it. A plain prefix comparison would let it through.
    for (const char* folder : {"Documents", "Desktop", "Downloads", "Projects", "Documents2"}) {
      fs::create_directories(home_ / folder);
    }
    outside_ = fs::canonical(elsewhere.path());
  }
  TempHome home;
  TempDir elsewhere;
  fs::path home_;
  fs::path outside_;
};

TEST_F(FileEditGuard, RefusalsAndWritesAsATable) {
  const fs::path docs = home_ / "Documents";
  // These folders must exist, or their rows could be refused for a missing parent instead of for
  // the sensitive name being tested.
  fs::create_directories(docs / ".ssh-keys");
  fs::create_directories(docs / "usr");
  fs::create_directories(docs / "bin");
  fs::create_directories(docs / ".config" / "solana");
  struct Case {
    std::string path;
    std::string error;  // empty: written
  };
  // Several rows pin down how a rule matches. "a..b.txt" is refused although its dots are no path
  // component, and "../Desktop/x.txt" although it would land in an approved folder. "run.SH" shows
  // that letter case is ignored, and "script.shx" that an extension must match whole. A NUL byte
  // gives different errors in the file name and in the folder part.
  const std::vector<Case> cases = {
      {(docs / "notes.txt").string(), ""},
      {(home_ / "Desktop/todo.md").string(), ""},
      {(home_ / "Downloads/list.csv").string(), ""},
      {(home_ / "Projects/readme").string(), ""},
      {(home_ / ".quorvane/scratch.json").string(), ""},  // the data directory is the first root
      {(docs / "script.shx").string(), ""},
      {(docs / "./dotted-dir.txt").string(), ""},
      {(outside_ / "x.txt").string(), outside(outside_ / "x.txt")},
      {(home_ / "Documents2/x.txt").string(), outside(home_ / "Documents2/x.txt")},
      {(home_ / "notes.txt").string(), outside(home_ / "notes.txt")},
      {(docs / "a..b.txt").string(), kTraversal},
      {(docs / "../Desktop/x.txt").string(), kTraversal},
      {(docs / "missing-folder/x.txt").string(), no_parent((docs / "missing-folder/x.txt").string())},
      {"notes.txt", no_parent("notes.txt")},
      {"/", no_parent("/")},
      {"", no_parent("")},
      {(docs / ".ssh-keys/k.txt").string(), sensitive((docs / ".ssh-keys/k.txt").string())},
      {(docs / "usr/x.txt").string(), sensitive((docs / "usr/x.txt").string())},
      {(docs / "bin/x.txt").string(), sensitive((docs / "bin/x.txt").string())},
      {(docs / ".config/solana/id.json").string(), sensitive((docs / ".config/solana/id.json").string())},
      {(docs / "run.SH").string(), sensitive((docs / "run.SH").string())},
      {(docs / "tool.exe").string(), sensitive((docs / "tool.exe").string())},
      {(docs / "Setup.MSI").string(), sensitive((docs / "Setup.MSI").string())},
      {(docs / ".env").string(), sensitive((docs / ".env").string())},
      {(docs / "x.sh").string() + std::string(1, '\0') + ".txt", "file name contained an unexpected NUL byte"},
      {docs.string() + std::string(1, '\0') + "junk/x.txt", no_parent(docs.string() + std::string(1, '\0') + "junk/x.txt")},
      {docs.string(), "Is a directory (os error 21)"},  // the root itself passes every check
      {docs.string() + "/", "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    // The content holds the path, so a write that landed in another row's file would be noticed
    // when read back.
    auto result = edit_system_file(c.path, "content of " + c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.path << ": " << result.error();
      EXPECT_EQ(read_file(c.path), "content of " + c.path);
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), c.error) << c.path;
    }
  }
  // Refused paths left nothing behind, and no temporary file is left anywhere.
  EXPECT_FALSE(fs::exists(outside_ / "x.txt"));
  EXPECT_FALSE(fs::exists(docs / "run.SH"));
  // A system call that stops at the NUL byte would see the "x.sh\0.txt" row as "x.sh" and create a
  // script under a harmless-looking extension.
  EXPECT_FALSE(fs::exists(docs / "x.sh"));
  // Likewise, cutting the folder part of the "junk/x.txt" row at its NUL byte would leave
  // Documents itself, and the file would appear here.
  EXPECT_FALSE(fs::exists(docs / "x.txt"));
  for (const auto& entry : fs::recursive_directory_iterator(home_)) {
    EXPECT_EQ(entry.path().filename().string().find(".quorvane-edit-"), std::string::npos) << entry.path();
  }
}

TEST_F(FileEditGuard, TheWebViewStorageAndPeerListsAreRefusedHoweverReached) {
  // The web view's storage holds the page's PIN, lock and MCP server records; the peer lists choose
  // whom the node dials. Each is refused by name, through a linked folder and through a linked file.
  const fs::path data = home_ / ".quorvane";
  const fs::path docs = home_ / "Documents";
  // Both folders are needed before the files and links below: the streams do not create missing
  // folders, and an edit with a missing parent would be refused for that reason.
  fs::create_directories(data / "webview/localstorage");
  fs::create_directories(data / "notes");
  const fs::path storage = data / "webview/localstorage/app_quorvane_0.localstorage";
  std::ofstream(storage) << "pin record";
  std::ofstream(data / "known_peers.json") << "[]";
  fs::create_symlink(data / "webview", docs / "linked-folder");
  fs::create_symlink(storage, docs / "linked-storage.txt");
  fs::create_symlink(data / "bootstrap_peers.json", docs / "linked-peers.json");  // dangling: would create it
  // A link inside the data directory that leads to an ordinary subfolder. Writing
  // bootstrap_peers.json through it ends in notes, not at the top, so it must succeed.
  fs::create_symlink(data / "notes", data / "notes-link");
  // The refused rows include a different letter case and paths whose own names look harmless until
  // their links are resolved. The written rows keep the rule narrow: "webview-notes.txt" merely
  // shares a prefix, and "notes/webview" is a protected name one level too deep.
  const std::vector<OwnFileCase> cases = {
      {storage, true},
      {data / "webview/Cookies", true},
      {data / "webview", true},
      {data / "known_peers.json", true},
      {data / "bootstrap_peers.json", true},
      {data / "Known_Peers.JSON", true},
      {docs / "linked-folder/localstorage/new.txt", true},
      {docs / "linked-storage.txt", true},
      {docs / "linked-peers.json", true},
      {data / "notes/known_peers.json", false},  // only the lists the node reads, at the top
      {data / "notes-link/bootstrap_peers.json", false},
      {docs / "known_peers.json", false},
      {data / "webview-notes.txt", false},
      {data / "notes/webview", false},
  };
  expect_refused_or_written(cases);
  EXPECT_EQ(read_file(storage), "pin record");
  EXPECT_EQ(read_file(data / "known_peers.json"), "[]");
  // Neither the direct path nor the dangling link in Documents may bring this file into being.
  EXPECT_FALSE(fs::exists(data / "bootstrap_peers.json"));
  EXPECT_FALSE(fs::exists(data / "webview/Cookies"));
  EXPECT_FALSE(fs::exists(data / "webview/localstorage/new.txt"));
}

TEST_F(FileEditGuard, TheApplicationsSettingsLockModelsAndEnginesAreRefused) {
  // Replacing the lock lets a second copy start beside the running one; the settings and endpoint
  // files steer what the application loads and asks; models and engines are what it runs.
  const fs::path data = home_ / ".quorvane";
  const fs::path docs = home_ / "Documents";
  // Creating both bin and Bin gives either spelling an existing parent, also where the file system
  // tells them apart.
  for (const char* folder : {"models", "bin", "Bin", "whisper", "retrieval-index", "tray", "notes", "llama_server.users"}) {
    fs::create_directories(data / folder);
  }
  // Each of these is filled with "own", added to the cases as refused, and read back at the end. A
  // new entry here therefore gets all three steps without further changes.
  const std::vector<fs::path> own_files = {
      data / "instance.lock",          data / "veltrim_http_endpoints.json", data / "active_model.json",
      data / "model_update_prefs.json", data / "models/tiny.gguf",          data / "models/tiny.gguf.part",
      data / "whisper/ggml-tiny.bin",  data / "retrieval-index/0a1b.index", data / "tray/icon.png",
      data / "llama_server.json",     data / "llama_server.lock",         data / "llama_server.turns",
      data / "llama_server.users/4242-17",
  };
  for (const fs::path& file : own_files) std::ofstream(file) << "own";
  std::vector<OwnFileCase> cases = {
      {data / "models/new.gguf", true},
      {data / "bin/llama-server", true},
      {data / "Bin/engine", true},  // the same folder where names ignore letter case
      {data / "INSTANCE.LOCK", true},
      {data / "models", true},
      {data / "notes.md", false},
      {data / "models-notes.txt", false},
      {data / "notes/instance.lock", false},  // only the application's own, at the top
      {data / "notes/active_model.json", false},
      {docs / "instance.lock", false},
      {docs / "veltrim_http_endpoints.json", false},
  };
  for (const fs::path& file : own_files) cases.push_back({file, true});
  fs::create_directories(docs / "models");
  // The same folder and file name under Documents belongs to the user, so the models rule must not
  // reach beyond the data directory.
  cases.push_back({docs / "models/tiny.gguf", false});
  expect_refused_or_written(cases);
  for (const fs::path& file : own_files) EXPECT_EQ(read_file(file), "own") << file;
  // These two did not exist before the edits, so their absence is what shows that the refusal came
  // before any file was created.
  EXPECT_FALSE(fs::exists(data / "models/new.gguf"));
  EXPECT_FALSE(fs::exists(data / "bin/llama-server"));
}

TEST_F(FileEditGuard, VersionsOfTheApplicationsFilesAndHardLinksAreRefused) {
  // A key kept aside is still the node's secret; a whole-file write's temporary file becomes the file
  // itself at its rename; a hard link is the very file under another name, wherever it stands.
  const fs::path data = home_ / ".quorvane";
  const fs::path docs = home_ / "Documents";
  fs::create_directories(data / "notes");
  // The names are the protected ones plus a suffix, so an exact comparison with the list of
  // protected files would miss them.
  const std::vector<fs::path> own_files = {
      data / "node_identity.key",
      data / "node_identity.key.damaged-1714557600",
      data / "node_identity.key.damaged-1714557600-2",
      data / "active_model.json.tmp-00c0ffee00c0ffee",
      data / "model_update_prefs.json.tmp-1f2e3d4c5b6a7988",
      data / "known_peers.json.tmp-0123456789abcdef",
      data / "quorvane_local.db.tmp-0123456789abcdef",
      data / "llama_server.json.tmp-0123456789abcdef",
  };
  for (const fs::path& file : own_files) std::ofstream(file) << "own";
  // Must follow the loop above, since a hard link needs an existing file. Unlike a symbolic link
  // it has no target to resolve: the path stays "Documents/notes.txt" and nothing in the name
  // gives the key away.
  fs::create_hard_link(data / "node_identity.key", docs / "notes.txt");
  fs::create_hard_link(data / "node_identity.key", data / "notes/key-copy.txt");
  std::ofstream(docs / "shared.txt") << "mine";
  fs::create_hard_link(docs / "shared.txt", docs / "shared-too.txt");
  // A file with a second name is refused even when both names are in Documents, as with
  // shared.txt. The written rows show that ".tmp-" or ".damaged-" in a name is not enough by
  // itself: it must follow a protected name at the top of the data directory.
  std::vector<OwnFileCase> cases = {
      {docs / "notes.txt", true},
      {data / "notes/key-copy.txt", true},
      {docs / "shared.txt", true},  // its other name cannot be told from here
      {data / "notes.tmp-12.txt", false},
      {data / "notes/active_model.json.tmp-00c0ffee00c0ffee", false},  // only at the top, as the files themselves
      {docs / "active_model.json.tmp-00c0ffee00c0ffee", false},
      {docs / "report.damaged-draft.txt", false},
  };
  for (const fs::path& file : own_files) cases.push_back({file, true});
  expect_refused_or_written(cases);
  for (const fs::path& file : own_files) EXPECT_EQ(read_file(file), "own") << file;
  // Both names lead to the same file, so a write in place through shared.txt would be visible
  // here.
  EXPECT_EQ(read_file(docs / "shared-too.txt"), "mine");
}

TEST_F(FileEditGuard, ReplacesContentAndKeepsPermissions) {
  const fs::path file = home_ / "Documents/plan.txt";
  // The old text is longer than "new", so a write that did not shorten the file would leave a
  // visible tail. The unnamed stream closes at the end of the statement, which puts the text on
  // disk before the edit.
  std::ofstream(file) << "a much longer old content that must not survive";
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(edit_system_file(file.string(), "new"));
  EXPECT_EQ(read_file(file), "new");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permission bits, including setuid, setgid and
  // sticky.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Empty content is a valid edit that empties the file, not a request to leave it alone.
  ASSERT_TRUE(edit_system_file(file.string(), ""));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(FileEditGuard, SymbolicLinksAreFollowedOnlyInsideTheRoots) {
  const fs::path docs = home_ / "Documents";
  std::ofstream(outside_ / "target.txt") << "outside stays";
  std::ofstream(home_ / "Desktop/real.txt") << "old";
  std::ofstream(docs / ".hidden") << "hidden stays";
  fs::create_symlink(outside_ / "target.txt", docs / "escape.txt");
  fs::create_symlink(outside_ / "new.txt", docs / "dangling.txt");
  fs::create_symlink(home_ / "Desktop/real.txt", docs / "inside.txt");
  fs::create_symlink(docs / ".hidden", docs / "innocent.txt");
  fs::create_symlink(outside_, docs / "outside-dir");
  // A link to itself. Creating it works because the target is not looked up until the link is
  // followed.
  fs::create_symlink(docs / "loop", docs / "loop");

  auto escape = edit_system_file((docs / "escape.txt").string(), "x");
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error(), outside(outside_ / "target.txt"));
  EXPECT_EQ(read_file(outside_ / "target.txt"), "outside stays");

  // The target does not exist yet, so the guard must still work out where the link leads. Treating
  // it as a plain new file in Documents would create new.txt outside the roots.
  auto dangling = edit_system_file((docs / "dangling.txt").string(), "x");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error(), outside(outside_ / "new.txt"));
  EXPECT_FALSE(fs::exists(outside_ / "new.txt"));

  auto through_folder = edit_system_file((docs / "outside-dir/x.txt").string(), "x");
  ASSERT_FALSE(through_folder);
  EXPECT_EQ(through_folder.error(), outside(outside_ / "x.txt"));

  // The target is inside an approved root, so the hidden name decides. The message names
  // innocent.txt, the path that was asked for, and not the file behind it.
  auto hidden = edit_system_file((docs / "innocent.txt").string(), "x");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error(), sensitive((docs / "innocent.txt").string()));
  EXPECT_EQ(read_file(docs / ".hidden"), "hidden stays");

  auto loop = edit_system_file((docs / "loop").string(), "x");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");

  ASSERT_TRUE(edit_system_file((docs / "inside.txt").string(), "through the link"));
  EXPECT_EQ(read_file(home_ / "Desktop/real.txt"), "through the link");
  // The link must survive: renaming a finished temporary file over the link's own path would
  // replace it with a regular file and leave real.txt old.
  EXPECT_TRUE(fs::is_symlink(docs / "inside.txt"));
}

TEST_F(FileEditGuard, HomeRootsComeFromUserProfileFirst) {
  TempDir profile;
  const fs::path profile_root = fs::canonical(profile.path());
  // Desktop, Downloads and Projects are left out on purpose, so the count below also shows that
  // missing folders do not become roots.
  fs::create_directories(profile_root / "Documents");
  ScopedEnvironment environment{{"USERPROFILE", profile_root.string()}};

  const auto roots = approved_roots();
  ASSERT_EQ(roots.size(), 2u);  // the data directory, then the profile's only existing folder
  EXPECT_EQ(roots[0], home_ / ".quorvane");
  EXPECT_EQ(roots[1], profile_root / "Documents");

  EXPECT_TRUE(edit_system_file((profile_root / "Documents/a.txt").string(), "x"));
  // The old Documents folder still exists, so this refusal shows that the profile replaces the
  // home folders rather than adding to them.
  auto old_home = edit_system_file((home_ / "Documents/a.txt").string(), "x");
  ASSERT_FALSE(old_home);
  EXPECT_EQ(old_home.error(), outside(home_ / "Documents/a.txt"));
}

TEST_F(FileEditGuard, AWriteStoppedHalfWayLeavesTheOldFile) {
  // A write that fails half-way (the file size limit stops it) leaves the old file whole.
  const fs::path plan = home_ / "Documents/plan.txt";
  std::ofstream(plan) << "old plan";
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default this signal ends the process when a write passes the limit. Ignored, it lets the
  // write fail with an error that the guard can report.
  const auto saved_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Lowers just the soft limit. The hard limit stays, so an unprivileged process can raise the
  // soft one again afterwards.
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // 100,000 bytes against a limit of 4096 makes the write fail after it has begun. The limit and
  // the handler are restored before any assertion, because a failed ASSERT returns at once and
  // would leave them in force for later tests.
  auto too_large = edit_system_file(plan.string(), std::string(100'000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, saved_handler);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(plan), "old plan");
  for (const auto& entry : fs::directory_iterator(home_ / "Documents")) {
    EXPECT_EQ(entry.path().filename().string().find(".quorvane-edit-"), std::string::npos) << entry.path();
  }
}

TEST_F(FileEditGuard, PermissionRefusalsLeaveTheOldContent) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind root";
  const fs::path folder = home_ / "Documents/locked";
  fs::create_directories(folder);
  std::ofstream(folder / "keep.txt") << "old content";
  std::ofstream(home_ / "Documents/readonly.txt") << "read only";
  ::chmod((home_ / "Documents/readonly.txt").c_str(), 0444);
  ::chmod(folder.c_str(), 0555);

  // The file itself is still writable; the folder is what forbids new entries. The expected
  // refusal thus means that an edit has to create a file beside the old one. The folder is
  // unlocked again before the assertions, so that an early return does not leave it locked.
  auto locked = edit_system_file((folder / "keep.txt").string(), "new content");
  ::chmod(folder.c_str(), 0755);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(folder / "keep.txt"), "old content");

  // Here the folder is writable, and a rename over a read-only file needs no permission on that
  // file. The guard must therefore respect the file's own mode itself for this edit to be refused.
  auto read_only = edit_system_file((home_ / "Documents/readonly.txt").string(), "new");
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(home_ / "Documents/readonly.txt"), "read only");
}

}  // namespace
