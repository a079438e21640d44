/*
 * Sends small commands to a real bridge process and compares their JSON answers, refusals and
 * printed lines. A temporary home holds the models folder, and /bin/true takes the place of the
 * desktop's file opener so that no window appears. The second test watches the process table to
 * see that openers which have ended are collected by the bridge.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/bridge_session.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace {

using namespace quorvane;
using quorvane::testing::BridgeSession;

// The smaller commands of the subsystem, answered through the real bridge process.
TEST(InferenceCommands, AnswerThroughTheBridge) {
  quorvane::testing::TempHome home;
  BridgeSession bridge(std::vector<std::pair<std::string, std::string>>{{"QUORVANE_FILE_OPENER", "/bin/true"}});

  // Read before anything is set, so these are the defaults.
  EXPECT_EQ(bridge.invoke("get_runtime_memory_config_cmd"),
            Json({{"idle_unload_minutes", 5}, {"kv_cache_precision", "q8_0"}, {"context_size", 8192}, {"gpu_layers", -1}}));
  // Values are normalised on the way in: "fp16" becomes "f16", a context of 1024 is raised to
  // 2048, and null layers become -1. Idle minutes of 0 are kept.
  EXPECT_EQ(bridge.invoke("set_runtime_memory_config_cmd",
                          {{"idleMinutes", 0}, {"kvPrecision", "fp16"}, {"ctxSize", 1024}, {"gpuLayers", nullptr}}),
            Json({{"idle_unload_minutes", 0}, {"kv_cache_precision", "f16"}, {"context_size", 2048}, {"gpu_layers", -1}}));
  EXPECT_FALSE(bridge.invoke("set_runtime_memory_config_cmd", {{"idleMinutes", -1}, {"kvPrecision", "f16"}, {"ctxSize", 1}}));

  EXPECT_EQ(bridge.invoke("set_active_model_cmd", {{"modelId", "custom-x.gguf"}}), Json(nullptr));
  EXPECT_EQ(bridge.invoke("get_system_ai_status_cmd").value()["active_model_id"], "custom-x.gguf");

  EXPECT_EQ(bridge.invoke("open_models_directory_cmd"), Json((home.data_dir() / "models").string()));
  EXPECT_TRUE(std::filesystem::is_directory(home.data_dir() / "models"));

  // Nothing is left as a file name once the "custom-" prefix is taken off.
  const auto removed = bridge.invoke("delete_local_model_cmd", {{"modelId", "custom-"}});
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "Invalid custom model filename.");
  EXPECT_EQ(bridge.invoke("delete_local_model_cmd", {{"modelId", "ollama-qwen3"}}), Json("Model file was not present on disk."));

  EXPECT_EQ(bridge.invoke("cleanse_dataset_vae", {{"datasetPath", "/data/set"}}), Json("PoCD_SHA256_9_CLEANSED"));
  // The first and ninth bytes are expected seven higher, wrapping at 256: 250 + 7 = 257 gives 1,
  // and 8 + 7 = 15. The seven bytes between stay as they are.
  EXPECT_EQ(bridge.invoke("apply_glaze_shield", {{"rawBytes", {250, 1, 2, 3, 4, 5, 6, 7, 8}}, {"shieldStyle", "soft"}}),
            Json::array({Json::array({1, 1, 2, 3, 4, 5, 6, 7, 15}), "C2PA_SIG_GLAZE_9_soft"}));
  // 256 does not fit in a byte, and the call is refused rather than the value cut down.
  EXPECT_FALSE(bridge.invoke("apply_glaze_shield", {{"rawBytes", {256}}, {"shieldStyle", "soft"}}));
  EXPECT_FALSE(bridge.invoke("chat_with_ai", {{"prompt", "x"}, {"personality", {"a", "b"}}}));

  // The process is ended before its printed lines are examined, so late output is not missed.
  bridge.finish();
  const auto lines = bridge.other_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Running VAE Latent Reconstruction pre-pass on /data/set..."), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Applying Glaze/Nightshade adversarial shield (soft) to 9 bytes..."),
            lines.end());
}

// Zombies (ended, never waited for) among the children of `parent`.
size_t zombie_children(pid_t parent) {
  size_t zombies = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are not processes, and processes gone since the listing, have no
    // readable stat file.
    if (!std::getline(stat, line)) continue;
    // The program name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one. "12 (a) b) Z 7" gives state Z and parent 7.
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos || close_paren + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    zombies += ppid == parent && state == 'Z';
  }
  return zombies;
}

TEST(InferenceCommands, TheDesktopOpenerIsWaitedFor) {
  quorvane::testing::TempHome home;
  BridgeSession bridge(std::vector<std::pair<std::string, std::string>>{{"QUORVANE_FILE_OPENER", "/bin/true"}});
  for (int call = 0; call < 3; ++call) EXPECT_TRUE(bridge.invoke("open_models_directory_cmd"));
  // Collecting an opener may happen after the command has answered, so the count is polled until
  // it reaches zero.
  EXPECT_TRUE(quorvane::testing::eventually([&] { return zombie_children(bridge.pid()) == 0; }))
      << zombie_children(bridge.pid()) << " openers left unreaped";
}

}  // namespace
