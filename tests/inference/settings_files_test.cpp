// The settings files of the data folder ("active_model.json", "model_update_prefs.json") keep their last
// whole value: through a write that fails part way (a full disk), a process killed in the middle of a
// write, many writers at once, and values too long to keep.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "common/json.h"
#include "inference/model_files.h"
#include "inference/update_manifest.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace {

using namespace quorvane;
using namespace quorvane::inference;
using quorvane::testing::BridgeSession;
namespace fs = std::filesystem;

// Files of the data folder that a writer left behind.
std::vector<std::string> temporary_files(const fs::path& data_dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(data_dir)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path().filename());
  }
  return found;
}

struct SettingsFile {
  const char* name;
  std::function<Result<Json>(BridgeSession&, const std::string& value)> store;
  std::function<std::string()> stored;  // what the program reads back
};

const std::vector<SettingsFile>& settings_files() {
  static const std::vector<SettingsFile> files = {
      {"active_model.json",
       [](BridgeSession& bridge, const std::string& value) {
         return bridge.invoke("set_active_model_cmd", {{"modelId", value}});
       },
       [] { return get_stored_active_model(); }},
      {"model_update_prefs.json",
       [](BridgeSession& bridge, const std::string& value) {
         return bridge.invoke("set_model_update_prefs_cmd",
                              {{"autoUpdateWeekly", true}, {"installedVersion", value}, {"lastCheckedEpoch", 7}});
       },
       [] { return get_model_update_prefs().installed_version; }},
  };
  return files;
}

// Every file may grow to 512 bytes at most, so a longer write fails part way, as on a full disk. With
// the signal that such a write raises ignored, the write reports its error; with the signal's default
// action, the process is killed in the middle of the write.
struct Fault {
  const char* name;
  std::vector<std::string> launcher;
  bool answered;
};
const std::vector<Fault> kFaults = {
    {"full disk", {"sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh", "prlimit", "--fsize=512", "--"}, true},
    {"killed while writing", {"prlimit", "--fsize=512", "--"}, false},
};

TEST(SettingsFiles, AWriteThatFailsPartWayKeepsTheOldValueAndTheNextWriteTidiesUp) {
  const std::string too_long(2000, 'b');
  for (const auto& file : settings_files()) {
    for (const auto& fault : kFaults) {
      SCOPED_TRACE(std::string(file.name) + ", " + fault.name);
      quorvane::testing::TempHome home;
      {
        BridgeSession bridge;
        ASSERT_TRUE(file.store(bridge, "custom-a.gguf"));
      }
      {
        BridgeSession faulty({}, BridgeSession::Launcher{fault.launcher});
        const auto answer = file.store(faulty, too_long);
        ASSERT_FALSE(answer);
        if (fault.answered) {
          EXPECT_EQ(answer.error(), "File too large (os error 27)");
          EXPECT_TRUE(temporary_files(home.data_dir()).empty());
        } else {
          const ExitStatus ended = faulty.finish();
          ASSERT_FALSE(ended.exited);
          ASSERT_EQ(ended.signal, SIGXFSZ);  // it died inside the write
        }
      }
      EXPECT_EQ(file.stored(), "custom-a.gguf");
      BridgeSession bridge;
      ASSERT_TRUE(file.store(bridge, "custom-c.gguf"));
      EXPECT_EQ(file.stored(), "custom-c.gguf");
      EXPECT_TRUE(temporary_files(home.data_dir()).empty());
    }
  }
}

// Writers of ids of very different lengths, and a reader that must only ever see one of them whole.
TEST(SettingsFiles, ConcurrentWritersNeverLeaveAMixtureOrAnEmptyFile) {
  quorvane::testing::TempHome home;
  const std::vector<std::string> ids = {"custom-a.gguf", "custom-" + std::string(300, 'b') + ".gguf"};
  ASSERT_TRUE(set_stored_active_model(ids[0]));
  std::atomic<bool> writing{true};
  std::set<std::string> unexpected;
  std::thread reader([&] {
    while (writing) {
      const std::string seen = get_stored_active_model();
      if (seen != ids[0] && seen != ids[1]) unexpected.insert(seen);
    }
  });
  std::vector<std::thread> writers;
  for (size_t w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (size_t round = 0; round < 150; ++round) ASSERT_TRUE(set_stored_active_model(ids[(w + round) % 2]));
    });
  }
  for (auto& writer : writers) writer.join();
  writing = false;
  reader.join();
  EXPECT_TRUE(unexpected.empty()) << *unexpected.begin();
  const auto parsed = parse_json([&] {
    std::ifstream in(home.data_dir() / "active_model.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }());
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)["active_model_id"] == ids[0] || (*parsed)["active_model_id"] == ids[1]);
}

}  // namespace

namespace {

// A value is bounded like every other name the page sends: past 4,096 bytes the call is refused before
// anything is written, so the file never grows past what a read accepts and the old value stays.
TEST(SettingsFiles, ValuesOverTheNameBoundAreRefusedAndTheOldOneStays) {
  struct Bound {
    const SettingsFile* file;
    const char* what;
  };
  const auto& files = settings_files();
  for (const Bound bound : {Bound{&files[0], "The model id"}, Bound{&files[1], "The installed version"}}) {
    SCOPED_TRACE(bound.file->name);
    quorvane::testing::TempHome home;
    BridgeSession bridge;
    ASSERT_TRUE(bound.file->store(bridge, "custom-a.gguf"));
    for (const size_t bytes : {size_t{4097}, size_t{2} << 20}) {
      const auto answer = bound.file->store(bridge, std::string(bytes, 'v'));
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), fmt::format("{} is too long: {} bytes, at most 4096 are accepted.", bound.what, bytes));
      EXPECT_EQ(bound.file->stored(), "custom-a.gguf");
    }
    const std::string longest(4096, 'w');
    EXPECT_TRUE(bound.file->store(bridge, longest));
    EXPECT_EQ(bound.file->stored(), longest);
    EXPECT_TRUE(temporary_files(home.data_dir()).empty());
  }
}

}  // namespace
