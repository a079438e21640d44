// What stands under the name of a file of the data folder is not always that file: a symbolic link to a
// file elsewhere (another program's database, a file outside the folder), a link to nothing, a named
// pipe, a directory. The real bridge, for each of its files and each of these: nothing outside the
// folder is read, written or created, no call hangs, the bridge ends once its input closes, and what
// cannot be done is answered with a clear reason. Files written in place (the store, the memory
// journal) refuse such a name; files written whole (settings, keys, lists, index copies, the engine
// record) read it as missing and replace it when they are next written.
#define XXH_INLINE_ALL
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "inference/model_files.h"
#include "inference/update_manifest.h"
#include "node/identity.h"
#include "node/peer_lists.h"
#include "support/bridge_answers.h"
#include "support/bridge_session.h"
#include "support/full_disk_bridge.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::BridgeSession;
using testing::FullDiskBridge;
using testing::ok;
using testing::refusal;
using testing::TempDir;
using testing::TempHome;

// A call that hangs is a finding: waited for generously, and then the case fails instead of the run.
constexpr std::chrono::seconds kCallWait{30};

enum class Standing { LinkOutside, DanglingLink, NamedPipe, Directory };

const char* describe(Standing standing) {
  switch (standing) {
    case Standing::LinkOutside:
      return "a link to a file outside";
    case Standing::DanglingLink:
      return "a link to nothing";
    case Standing::NamedPipe:
      return "a named pipe";
    case Standing::Directory:
      return "a directory";
  }
  return "";
}

std::string read_bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.insert(entry.path().lexically_relative(folder));
  return names;
}

// Why a file written in place is not opened.
std::string refusal_text(const fs::path& path, Standing standing) {
  switch (standing) {
    case Standing::LinkOutside:
    case Standing::DanglingLink:
      return path.string() + " is a symbolic link, which Quorvane AI does not follow; remove it and try again.";
    case Standing::NamedPipe:
      return path.string() + " is a named pipe, not a regular file; remove it and try again.";
    case Standing::Directory:
      return "Is a directory (os error 21)";
  }
  return "";
}

bool is_plain_file(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

// Another program's SQLite database, in its own (rollback) journal mode.
std::string foreign_database(const fs::path& path) {
  sqlite3* handle = nullptr;
  sqlite3_open(path.c_str(), &handle);
  sqlite3_exec(handle, "CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('theirs');", nullptr, nullptr, nullptr);
  sqlite3_close(handle);
  return read_bytes(path);
}

// One file of the data folder: what a file of its kind elsewhere holds (what a link leads to), and the
// calls that use it, with what they must answer.
struct Case {
  fs::path name;  // inside the data folder
  std::function<std::string(const fs::path& outside)> outside_content;
  std::function<void(BridgeSession&, const fs::path& at, Standing)> use;
};

std::vector<Case> cases() {
  const std::string default_index =
      fmt::format("retrieval-index/{:016x}.index", XXH3_64bits("default", std::string_view("default").size()));
  return {
      {"quorvane_memory.json",
       [](const fs::path&) { return std::string(R"({"memory":"outside","timestamp":"2024-05-01T10:00:00+00:00"})") + "\n"; },
       [](BridgeSession& bridge, const fs::path& at, Standing standing) {
         EXPECT_EQ(refusal(bridge.invoke("save_local_memory", {{"summary", "mine"}}, kCallWait)),
                   refusal_text(at, standing));
         EXPECT_EQ(ok(bridge.invoke("read_local_memory", Json::object(), kCallWait)), "[]");
         EXPECT_EQ(refusal(bridge.invoke("clear_local_memory", Json::object(), kCallWait)), refusal_text(at, standing));
       }},
      {"quorvane_local.db", foreign_database,
       [](BridgeSession& bridge, const fs::path& at, Standing standing) {
         EXPECT_EQ(refusal(bridge.invoke("fetch_tasks", Json::object(), kCallWait)), refusal_text(at, standing));
         EXPECT_EQ(refusal(bridge.invoke("add_task_cmd", {{"text", "mine"}}, kCallWait)), refusal_text(at, standing));
       }},
      {"quorvane_local.db-wal", [](const fs::path&) { return std::string(32, 'w'); },
       [](BridgeSession& bridge, const fs::path& at, Standing standing) {
         EXPECT_EQ(refusal(bridge.invoke("fetch_tasks", Json::object(), kCallWait)), refusal_text(at, standing));
       }},
      {"active_model.json", [](const fs::path&) { return std::string(R"({"active_model_id":"outside-model"})"); },
       [](BridgeSession& bridge, const fs::path& at, Standing standing) {
         EXPECT_EQ(inference::get_stored_active_model(), "quorvane-v1-core-q4");
         const auto set = bridge.invoke("set_active_model_cmd", {{"modelId", "custom-mine.gguf"}}, kCallWait);
         if (standing == Standing::Directory) {
           EXPECT_EQ(refusal(set), "Is a directory (os error 21)");
           return;
         }
         EXPECT_EQ(ok(set), nullptr);
         EXPECT_TRUE(is_plain_file(at));
         EXPECT_EQ(inference::get_stored_active_model(), "custom-mine.gguf");
       }},
      {"model_update_prefs.json",
       [](const fs::path&) {
         return std::string(R"({"auto_update_weekly":true,"installed_version":"outside","last_checked_epoch":9})");
       },
       [](BridgeSession& bridge, const fs::path& at, Standing standing) {
         EXPECT_EQ(ok(bridge.invoke("get_model_update_prefs_cmd", Json::object(), kCallWait))["installed_version"],
                   "v1.0.0-alpha.0");
         const auto set = bridge.invoke("set_model_update_prefs_cmd",
                                        {{"autoUpdateWeekly", false}, {"installedVersion", "mine"}, {"lastCheckedEpoch", 1}},
                                        kCallWait);
         if (standing == Standing::Directory) {
           EXPECT_EQ(refusal(set), "Is a directory (os error 21)");
           return;
         }
         EXPECT_EQ(ok(set)["installed_version"], "mine");
         EXPECT_TRUE(is_plain_file(at));
       }},
      {node::kIdentityFileName,
       [](const fs::path&) {
         TempDir elsewhere;
         (void)node::load_or_create_node_identity(elsewhere.path());
         return read_bytes(elsewhere.path() / node::kIdentityFileName);
       },
       [](BridgeSession& bridge, const fs::path& at, Standing) {
         // What stood there is kept aside (as a damaged key is), and the node has a key of its own.
         EXPECT_EQ(ok(bridge.invoke("get_node_identity_cmd", Json::object(), kCallWait))["newly_generated"], true);
         EXPECT_TRUE(is_plain_file(at));
         EXPECT_EQ(fs::file_size(at), 68U);
       }},
      {node::kKnownPeersFileName, [](const fs::path&) { return std::string(R"(["/ip4/192.0.2.9/tcp/4001"])"); },
       [](BridgeSession&, const fs::path& at, Standing standing) {
         const auto listed = node::load_bootstrap_addrs();
         EXPECT_EQ(std::count(listed.begin(), listed.end(), "/ip4/192.0.2.9/tcp/4001"), 0);
         node::persist_known_peer("/ip4/192.0.2.7/tcp/4001");
         if (standing == Standing::Directory) return;
         EXPECT_TRUE(is_plain_file(at));
         EXPECT_EQ(node::read_peer_list_file(at), std::vector<std::string>{"/ip4/192.0.2.7/tcp/4001"});
       }},
      {node::kBootstrapFileName, [](const fs::path&) { return std::string(R"(["/ip4/192.0.2.8/tcp/4001"])"); },
       [](BridgeSession&, const fs::path&, Standing) {
         const auto listed = node::load_bootstrap_addrs();
         EXPECT_EQ(std::count(listed.begin(), listed.end(), "/ip4/192.0.2.8/tcp/4001"), 0);
       }},
      {"veltrim_http_endpoints.json", [](const fs::path&) { return std::string(R"(["http://192.0.2.6:8080"])"); },
       [](BridgeSession&, const fs::path&, Standing) {
         const auto sources = inference::manifest_sources();
         EXPECT_EQ(std::count(sources.begin(), sources.end(), "http://192.0.2.6:8080"), 0);
       }},
      {default_index, [](const fs::path&) { return std::string(4096, 'i'); },
       [](BridgeSession& bridge, const fs::path&, Standing) {
         EXPECT_TRUE(ok(bridge.invoke("query_rag_workspace_cmd", {{"workspaceId", "default"}, {"query", "whitepaper"}},
                                      kCallWait))
                         .is_array());
       }},
      {"llama_server.json",
       [](const fs::path&) {
         return std::string(R"({"pid":1,"port":8090,"start_ticks":1,"model_id":"m","model_path":"/m.gguf"})");
       },
       [](BridgeSession& bridge, const fs::path&, Standing) {
         EXPECT_EQ(ok(bridge.invoke("stop_llama_server_cmd", Json::object(), kCallWait)),
                   "No embedded llama-server was running.");
       }},
      // The engine's lock, which every process on the folder takes to start, switch or stop it.
      {"llama_server.lock", [](const fs::path&) { return std::string(); },
       [](BridgeSession& bridge, const fs::path& at, Standing standing) {
         EXPECT_EQ(refusal(bridge.invoke("stop_llama_server_cmd", Json::object(), kCallWait)), refusal_text(at, standing));
       }},
  };
}

TEST(DataFolderFiles, NoFileIsFollowedOrWaitedOnAndNothingOutsideChanges) {
  for (const Standing standing : {Standing::LinkOutside, Standing::DanglingLink, Standing::NamedPipe, Standing::Directory}) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name.string() + " as " + describe(standing));
      TempHome home;
      TempDir outside;
      const fs::path at = home.data_dir() / c.name;
      fs::create_directories(at.parent_path());
      const fs::path target = outside.path() / "their-file";
      const std::string content = c.outside_content(target);
      write_bytes(target, content);
      switch (standing) {
        case Standing::LinkOutside:
          fs::create_symlink(target, at);
          break;
        case Standing::DanglingLink:
          fs::create_symlink(outside.path() / "not-there", at);
          break;
        case Standing::NamedPipe:
          ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
          break;
        case Standing::Directory:
          write_bytes(at / "kept", "kept");
          break;
      }
      const auto before = names_in(outside.path());
      {
        BridgeSession bridge;
        // The store's files are made by its first call, the key and settings files by theirs; the
        // case's calls meet what stands under the name.
        c.use(bridge, at, standing);
        const ExitStatus ended = bridge.finish(kCallWait);
        EXPECT_TRUE(ended.success()) << "the bridge did not end after its input closed";
      }
      EXPECT_TRUE(read_bytes(target) == content) << "the file outside was changed";
      EXPECT_EQ(names_in(outside.path()), before);
    }
  }
}

// The writers of the data folder on a disk with no room left: one message for all of them, naming the
// folder, and everything works again once there is room.
TEST(DataFolderFiles, EveryWriterSaysTheDiskIsFullTheSameWay) {
  if (!FullDiskBridge::possible()) GTEST_SKIP() << "no mount namespace with tmpfs here (needs root or a user namespace)";
  TempHome home;
  fs::create_directories(home.data_dir());
  TempDir seed;
  FullDiskBridge disk(home, seed.path());
  BridgeSession& bridge = disk.bridge();
  struct Write {
    const char* command;
    Json arguments;
  };
  const std::vector<Write> writes = {
      {"set_active_model_cmd", {{"modelId", "custom-mine.gguf"}}},
      {"set_model_update_prefs_cmd", {{"autoUpdateWeekly", true}, {"installedVersion", "v2"}, {"lastCheckedEpoch", 7}}},
      {"save_local_memory", {{"summary", "mine"}}},
      {"add_task_cmd", {{"text", "mine"}}},
      {"edit_system_file", {{"path", (home.data_dir() / "notes.txt").string()}, {"content", "mine"}}},
  };
  for (const Write& write : writes) {
    const std::string text = refusal(bridge.invoke(write.command, write.arguments, kCallWait));
    EXPECT_TRUE(testing::says_disk_full(text, home.data_dir())) << write.command << ": " << text;
  }
  disk.free_space();
  for (const Write& write : writes) {
    EXPECT_TRUE(bridge.invoke(write.command, write.arguments, kCallWait)) << write.command;
  }
}

// Another process holds a lock of the data folder for its whole life: a write waits for it as long as
// the lock wait (lowered here to a second), then says so, and goes through once the holder is gone.
TEST(DataFolderFiles, AWriterWaitsForAHeldLockOnlyAsLongAsTheLockWait) {
  struct Held {
    const char* locked;  // inside the data folder; empty for the folder itself
    const char* command;
    Json arguments;
  };
  const std::vector<Held> cases = {
      {"", "set_active_model_cmd", {{"modelId", "custom-mine.gguf"}}},
      {"", "set_model_update_prefs_cmd", {{"autoUpdateWeekly", true}, {"installedVersion", "v2"}, {"lastCheckedEpoch", 7}}},
      {"quorvane_memory.json", "save_local_memory", {{"summary", "mine"}}},
      {"quorvane_memory.json", "clear_local_memory", Json::object()},
  };
  for (const Held& held : cases) {
    SCOPED_TRACE(held.command);
    TempHome home;
    TempDir scratch;
    const bool folder = std::string_view(held.locked).empty();
    const fs::path locked = folder ? home.data_dir() : home.data_dir() / held.locked;
    fs::create_directories(home.data_dir());
    if (!folder) write_bytes(locked, "");
    const fs::path ready = scratch.path() / "ready";
    auto holder = ChildProcess::spawn(
        {.argv = {"flock", "--exclusive", locked.string(), "sh", "-c", R"(: > "$1"; exec sleep 600)", "sh", ready.string()},
         .stdout_mode = Stdio::Null});
    ASSERT_TRUE(holder) << holder.error();
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(ready); }));
    BridgeSession bridge(std::vector<std::pair<std::string, std::string>>{{"QUORVANE_LOCK_WAIT_SECS", "1"}});
    EXPECT_EQ(refusal(bridge.invoke(held.command, held.arguments, kCallWait)),
              locked.string() + " is busy: another writer has held it for more than 1 s; try again in a moment.");
    holder->kill_and_wait();
    EXPECT_TRUE(bridge.invoke(held.command, held.arguments, kCallWait));
    EXPECT_TRUE(bridge.finish(kCallWait).success());
  }
}

}  // namespace
}  // namespace quorvane
