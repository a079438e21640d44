#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>

#include "fakes/engine_standin.h"
#include "fakes/loopback_services.h"
#include "fakes/test_environment.h"
#include "support/bridge_session.h"
#include "support/full_disk_bridge.h"
#include "support/temp_home.h"
#include "support/waiting.h"

namespace {

using namespace quorvane;
using namespace std::chrono_literals;
using quorvane::testing::BridgeSession;
namespace fs = std::filesystem;

constexpr const char* kHubPath =
    "community/DeepSeek-R1-Distill-Qwen-1.5B-GGUF/resolve/main/DeepSeek-R1-Distill-Qwen-1.5B-Q4_K_M.gguf";
constexpr const char* kFileName = "deepseek-r1-distill-qwen-1.5b.Q4_K_M.gguf";

// The model hub as an HTTPS stand-in with a throw-away CA, and a bridge whose curl trusts that CA.
class ModelDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = fakes::make_test_certificates(home.path() / "tls");
    ASSERT_TRUE(made) << made.error();
    certificates = *made;
  }

  void serve(const std::optional<fs::path>& gate = std::nullopt, size_t gate_at = 0,
             std::optional<size_t> drop_at = std::nullopt) {
    auto started = fakes::start_static_site(home.path() / "hub", certificates, gate, gate_at, request_log, drop_at);
    ASSERT_TRUE(started) << started.error();
    hub.emplace(std::move(*started));
  }

  std::vector<std::pair<std::string, std::string>> environment(bool trust_test_ca = true) const {
    std::vector<std::pair<std::string, std::string>> values = {
        {"QUORVANE_MODEL_HUB_URL", "https://127.0.0.1:" + std::to_string(hub ? hub->port() : 9)},
        {"QUORVANE_MODEL_HUB_COMMUNITY_ACCOUNT", "community"},
        {"QUORVANE_OLLAMA_PORT", std::to_string(ollama_port)}};
    if (trust_test_ca) values.emplace_back("QUORVANE_CA_BUNDLE", certificates.ca_certificate.string());
    return values;
  }

  static double progress_of(BridgeSession& bridge, const std::string& id) {
    return bridge.invoke("get_model_download_progress_cmd", {{"modelId", id}}).value().get<double>();
  }

  // The model's address on the hub, as it stands in a curl's command line (and in no other test's).
  std::string model_address() const { return fmt::format("127.0.0.1:{}/{}", hub ? hub->port() : 0, kHubPath); }

  // Polls until the progress leaves the running range; every value seen on the way.
  static std::vector<double> progress_until_done(BridgeSession& bridge, const std::string& id) {
    std::vector<double> seen;
    quorvane::testing::eventually([&] {
      const double value = bridge.invoke("get_model_download_progress_cmd", {{"modelId", id}}).value().get<double>();
      seen.push_back(value);
      return value == 1.0 || value == -1.0;
    });
    return seen;
  }

  quorvane::testing::TempHome home;
  const fs::path request_log = home.path() / "requests";
  fakes::TestCertificates certificates;
  std::optional<fakes::ServiceProcess> hub;
  uint16_t ollama_port = fakes::unused_port();
};

TEST_F(ModelDownloads, AGgufFileIsStreamedOverHttpsVerifiedAndMovedIntoPlace) {
  const std::string model = fakes::fake_gguf_bytes(1048576 + 4096);
  fakes::put_file(home.path() / "hub", kHubPath, model);
  const fs::path gate = home.path() / "gate";
  serve(gate);
  BridgeSession bridge(environment());
  const auto progress = [&] {
    return bridge.invoke("get_model_download_progress_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}).value().get<double>();
  };
  EXPECT_EQ(progress(), 0.0);
  EXPECT_EQ(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}),
            Json("Streaming download of 'DeepSeek-R1-Distill-Qwen-1.5B' initiated. Monitor progress in Settings."));
  // Requested, nothing received yet (the hub holds the body back until the gate opens); then all of it.
  EXPECT_EQ(progress(), 0.02);
  std::ofstream(gate).flush();
  const auto seen = progress_until_done(bridge, "deepseek-r1-1.5b-q4");
  ASSERT_EQ(seen.back(), 1.0);
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_GE(seen[i], 0.02);
    EXPECT_LE(seen[i], 0.98);
  }
  const fs::path models = home.data_dir() / "models";
  EXPECT_EQ(fs::file_size(models / kFileName), model.size());
  EXPECT_FALSE(fs::exists(models / (std::string(kFileName) + ".part")));
  const auto status = bridge.invoke("get_system_ai_status_cmd").value();
  EXPECT_EQ(status["models"][1]["is_installed"], true);
}

// Why a download of the id failed, as the page asks for it once the progress says -1.
Json failure_of(BridgeSession& bridge, const std::string& id) {
  return bridge.invoke("get_model_download_error_cmd", {{"modelId", id}}).value();
}

TEST_F(ModelDownloads, BadFilesFailAndLeaveNothingBehindAndTheLogAndThePageAreToldWhy) {
  const std::string logged_failure = "[Model Manager] Download of 'deepseek-r1-1.5b-q4' failed: ";
  const std::string fetch_failed = logged_failure + "curl exited with status ";
  const std::string not_gguf = "[Model Manager] Invalid or incomplete GGUF download for 'deepseek-r1-1.5b-q4'";
  const std::string no_model = "the file that arrived is not a GGUF model: ";
  struct Case {
    std::string name;
    std::optional<std::string> served;  // nullopt: 404
    bool trust_test_ca = true;
    std::string logged;                 // the start of the error line that tells why
    std::string reason;                 // the start of the reason the page is given
    bool hub_listening = true;
  };
  const std::vector<Case> cases = {
      {"not a GGUF file", std::string(1048576 + 10, 'x'), true, not_gguf, no_model + "it does not begin with \"GGUF\""},
      {"a GGUF file under 1 MiB", fakes::fake_gguf_bytes(1048575), true, not_gguf,
       no_model + "1048575 bytes, less than the 1048576 of the smallest model file"},
      {"missing on the hub", std::nullopt, true, fetch_failed + "22: curl: (22) The requested URL returned error: 404",
       "curl exited with status 22: "},
      {"certificate not trusted", fakes::fake_gguf_bytes(), false, fetch_failed + "60: curl: (60) ",
       "curl exited with status 60: "},
      {"nothing listening", fakes::fake_gguf_bytes(), true, fetch_failed + "7: curl: (7) Failed to connect to 127.0.0.1 port ",
       "curl exited with status 7: ", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / "hub");
    fs::create_directories(home.path() / "hub");
    if (c.served) fakes::put_file(home.path() / "hub", kHubPath, *c.served);
    hub.reset();
    if (c.hub_listening) serve();
    BridgeSession bridge(environment(c.trust_test_ca));
    EXPECT_EQ(failure_of(bridge, "deepseek-r1-1.5b-q4"), Json(nullptr)) << c.name;
    ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}})) << c.name;
    EXPECT_EQ(progress_until_done(bridge, "deepseek-r1-1.5b-q4").back(), -1.0) << c.name;
    EXPECT_TRUE(fs::is_empty(home.data_dir() / "models")) << c.name;
    // Every -1 comes with its reason; the log says it too, the file check in its own line.
    const Json failure = failure_of(bridge, "deepseek-r1-1.5b-q4");
    bridge.finish();
    const auto lines = bridge.error_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(c.logged); }), 1)
        << c.name;
    ASSERT_TRUE(failure.is_string()) << c.name << ": " << failure.dump();
    EXPECT_TRUE(failure.get<std::string>().starts_with(c.reason)) << c.name << ": " << failure.dump();
    if (c.logged != not_gguf) {
      EXPECT_EQ(std::count(lines.begin(), lines.end(), logged_failure + failure.get<std::string>()), 1) << c.name;
    }
  }
}

TEST_F(ModelDownloads, ARestartedDownloadForgetsWhyTheLastOneFailed) {
  const fs::path gate = home.path() / "gate";
  fs::create_directories(home.path() / "hub");
  serve(gate);  // the file is not there yet: 404
  BridgeSession bridge(environment());
  ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}));
  ASSERT_EQ(progress_until_done(bridge, "deepseek-r1-1.5b-q4").back(), -1.0);
  ASSERT_TRUE(failure_of(bridge, "deepseek-r1-1.5b-q4").is_string());
  fakes::put_file(home.path() / "hub", kHubPath, fakes::fake_gguf_bytes(1048576));
  ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}));
  EXPECT_EQ(failure_of(bridge, "deepseek-r1-1.5b-q4"), Json(nullptr));
  std::ofstream(gate).flush();
  EXPECT_EQ(progress_until_done(bridge, "deepseek-r1-1.5b-q4").back(), 1.0);
  EXPECT_EQ(failure_of(bridge, "deepseek-r1-1.5b-q4"), Json(nullptr));
}

TEST_F(ModelDownloads, UnknownIdsAreRefusedAndRecordNoDownload) {
  BridgeSession bridge(environment());
  const auto answer = bridge.invoke("download_model_cmd", {{"modelId", "no-such-model"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Unknown model preset 'no-such-model'");
  EXPECT_EQ(bridge.invoke("get_model_download_progress_cmd", {{"modelId", "no-such-model"}}), Json(0.0));
  EXPECT_EQ(failure_of(bridge, "no-such-model"), Json(nullptr));
}

// The processes (not zombies) whose command line holds `text`.
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found = quorvane::testing::processes_mentioning(text);
  std::erase_if(found, [](pid_t pid) { return !quorvane::testing::process_alive(pid); });
  return found;
}

// Kills, when it goes out of scope, every process still fetching `address` (a curl that outlived its
// application would also keep the bridge's output open). Declare it after the bridge.
std::shared_ptr<void> reap_downloads_at_exit(const std::string& address) {
  return std::shared_ptr<void>(nullptr, [address](void*) {
    for (const pid_t pid : processes_naming(address)) ::kill(pid, SIGKILL);
  });
}

size_t requests_for(const fs::path& log, const std::string& path) {
  std::ifstream file(log);
  size_t count = 0;
  for (std::string line; std::getline(file, line);) count += line == "/" + path;
  return count;
}

// A server that goes silent, before the body or in the middle of it, ends the download once: the
// stall limit counts over every attempt, so no attempt is made after it passed.
TEST_F(ModelDownloads, AServerThatStopsSendingFailsTheDownloadOnceWithItsReason) {
  for (const size_t sent : {size_t{0}, size_t{65536}}) {
    fs::remove(home.path() / "gate");
    fs::remove(request_log);
    fakes::put_file(home.path() / "hub", kHubPath, fakes::fake_gguf_bytes(1048576 + 4096));
    hub.reset();
    serve(home.path() / "gate", sent);  // the head and `sent` bytes, then nothing, on an open connection
    auto values = environment();
    values.emplace_back("QUORVANE_DOWNLOAD_STALL_SECS", "1");
    BridgeSession bridge(values);
    const auto reaper = reap_downloads_at_exit(model_address());
    ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}));
    EXPECT_EQ(progress_until_done(bridge, "deepseek-r1-1.5b-q4").back(), -1.0) << sent;
    EXPECT_EQ(failure_of(bridge, "deepseek-r1-1.5b-q4"), Json("the download stalled: nothing arrived for 1 s")) << sent;
    EXPECT_TRUE(fs::is_empty(home.data_dir() / "models")) << sent;
    EXPECT_TRUE(quorvane::testing::eventually([&] { return processes_naming(model_address()).empty(); })) << sent;
    // One attempt (on a machine so busy that curl had not even asked when the limit passed: none).
    EXPECT_LE(requests_for(request_log, kHubPath), 1u) << sent;
  }
}

// A download onto a disk with no room left fails with the one message every writer gives for it,
// naming the models folder, not curl's "Failure writing output".
TEST_F(ModelDownloads, ADiskWithNoRoomLeftIsNamedAsSuch) {
  if (!quorvane::testing::FullDiskBridge::possible()) GTEST_SKIP() << "no mount namespace with tmpfs here";
  fakes::put_file(home.path() / "hub", kHubPath, fakes::fake_gguf_bytes(1048576 + 4096));
  serve();
  fs::create_directories(home.data_dir());
  quorvane::testing::TempDir seed;
  quorvane::testing::FullDiskBridge disk(home, seed.path(), environment());
  BridgeSession& bridge = disk.bridge();
  const auto reaper = reap_downloads_at_exit(model_address());
  ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}));
  EXPECT_EQ(progress_until_done(bridge, "deepseek-r1-1.5b-q4").back(), -1.0);
  const Json reason = failure_of(bridge, "deepseek-r1-1.5b-q4");
  ASSERT_TRUE(reason.is_string()) << reason;
  EXPECT_TRUE(reason.get<std::string>().starts_with("The disk is full: " + (home.data_dir() / "models").string() +
                                                     " has no room left (curl exited with status 23"))
      << reason;
}

// A connection that breaks in the middle of the body is fetched again from where it broke.
TEST_F(ModelDownloads, ABrokenConnectionIsResumedWhereItBroke) {
  const std::string model = fakes::fake_gguf_bytes(1048576 + 4096);
  fakes::put_file(home.path() / "hub", kHubPath, model);
  serve(std::nullopt, 0, 300000);
  BridgeSession bridge(environment());
  ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}));
  ASSERT_EQ(progress_until_done(bridge, "deepseek-r1-1.5b-q4").back(), 1.0) << failure_of(bridge, "deepseek-r1-1.5b-q4");
  std::ifstream log(request_log);
  std::vector<std::string> requests;
  for (std::string line; std::getline(log, line);) requests.push_back(line);
  EXPECT_EQ(requests, (std::vector<std::string>{"/" + std::string(kHubPath), "/" + std::string(kHubPath) + " bytes=300000-"}));
  std::ifstream installed(home.data_dir() / "models" / kFileName, std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(installed), {}) == model);
}

TEST_F(ModelDownloads, ASecondRequestWhileTheModelDownloadsJoinsThatDownload) {
  const std::string model = fakes::fake_gguf_bytes(1048576 + 4096);
  fakes::put_file(home.path() / "hub", kHubPath, model);
  const fs::path gate = home.path() / "gate";
  serve(gate);
  BridgeSession bridge(environment());
  const Json initiated("Streaming download of 'DeepSeek-R1-Distill-Qwen-1.5B' initiated. Monitor progress in Settings.");
  EXPECT_EQ(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}), initiated);
  ASSERT_TRUE(quorvane::testing::eventually([&] { return requests_for(request_log, kHubPath) == 1; }));
  EXPECT_EQ(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}), initiated);
  std::ofstream(gate).flush();
  EXPECT_EQ(progress_until_done(bridge, "deepseek-r1-1.5b-q4").back(), 1.0);
  const fs::path models = home.data_dir() / "models";
  // Every curl has ended: the hub was asked once, and the file is whole.
  ASSERT_TRUE(quorvane::testing::eventually([&] { return processes_naming(model_address()).empty(); }));
  EXPECT_EQ(requests_for(request_log, kHubPath), 1u);
  EXPECT_EQ(fs::file_size(models / kFileName), model.size());
  EXPECT_FALSE(fs::exists(models / (std::string(kFileName) + ".part")));
  EXPECT_EQ(bridge.invoke("get_model_download_progress_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}), Json(1.0));
}

bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
  return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(start); });
}

// Two bridges on one data folder ask for one model, the second while the first downloads: the second
// follows the first's download (its progress read from the partial file) and, when the first is
// killed, takes over what it left. The file installed is whole, and each process tells what it did.
TEST_F(ModelDownloads, TwoProcessesOnOneDataFolderMakeOneDownloadOfAModel) {
  // Held back after 25 MiB: enough to show above the 0.02 of a request, as the catalogue gives this
  // model 1.2 GB.
  constexpr size_t kHeldAt = 25 * 1048576;
  const std::string model = fakes::fake_gguf_bytes(kHeldAt + 1048576);
  const std::string id = "deepseek-r1-1.5b-q4";
  const fs::path models = home.data_dir() / "models";
  const fs::path gate = home.path() / "gate";
  const std::string streamed = fmt::format("[Model Manager] Streamed & verified GGUF '{}' -> ", id);
  const std::string followed = fmt::format("[Model Manager] GGUF '{}' downloaded by another process and verified -> ", id);
  struct Case {
    std::string name;
    bool first_killed;
    size_t requests;
  };
  for (const Case& c : {Case{"the first completes", false, 1}, Case{"the first is killed", true, 2}}) {
    fs::remove_all(home.data_dir());
    fs::remove(request_log);
    fs::remove(gate);
    fakes::put_file(home.path() / "hub", kHubPath, model);
    hub.reset();
    serve(gate, kHeldAt);
    auto values = environment();
    values.emplace_back("QUORVANE_DOWNLOAD_STALL_SECS", "3600");  // the gate alone decides when bytes come
    auto first = std::make_unique<BridgeSession>(values);
    BridgeSession second(values);
    const auto reaper = reap_downloads_at_exit(model_address());
    ASSERT_TRUE(first->invoke("download_model_cmd", {{"modelId", id}})) << c.name;
    ASSERT_TRUE(quorvane::testing::eventually([&] { return progress_of(*first, id) > 0.02; })) << c.name;
    ASSERT_TRUE(second.invoke("download_model_cmd", {{"modelId", id}})) << c.name;
    EXPECT_TRUE(quorvane::testing::eventually([&] { return progress_of(second, id) > 0.02; })) << c.name;
    if (c.first_killed) {
      ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
      first.reset();
      // The second fetches the model itself.
      ASSERT_TRUE(quorvane::testing::eventually([&] { return requests_for(request_log, kHubPath) == 2; })) << c.name;
    }
    std::ofstream(gate).flush();
    EXPECT_EQ(progress_until_done(second, id).back(), 1.0) << c.name << ": " << failure_of(second, id);
    if (first) {
      EXPECT_EQ(progress_until_done(*first, id).back(), 1.0) << c.name << ": " << failure_of(*first, id);
    }
    ASSERT_TRUE(quorvane::testing::eventually([&] { return processes_naming(model_address()).empty(); })) << c.name;
    EXPECT_EQ(requests_for(request_log, kHubPath), c.requests) << c.name;
    std::ifstream installed(models / kFileName, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(installed), {}) == model) << c.name;
    EXPECT_FALSE(fs::exists(models / (std::string(kFileName) + ".part"))) << c.name;
    second.finish();
    EXPECT_TRUE(has_line_starting(second.other_lines(), c.first_killed ? streamed : followed)) << c.name;
    if (first) {
      first->finish();
      EXPECT_TRUE(has_line_starting(first->other_lines(), streamed)) << c.name;
    }
  }
}

TEST_F(ModelDownloads, CurlEndsWithAKilledApplicationAndARestartReportsNoDownload) {
  fakes::put_file(home.path() / "hub", kHubPath, fakes::fake_gguf_bytes(1048576 + 4096));
  serve(home.path() / "gate", 65536);
  auto values = environment();
  values.emplace_back("QUORVANE_DOWNLOAD_STALL_SECS", "3600");  // only the application's end can end curl
  const std::string part = (home.data_dir() / "models" / (std::string(kFileName) + ".part")).string();
  {
    BridgeSession bridge(values);
    const auto reaper = reap_downloads_at_exit(model_address());
    ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}));
    ASSERT_TRUE(quorvane::testing::eventually([&] { return quorvane::testing::file_written(part); }));
    const std::vector<pid_t> curls = processes_naming(model_address());
    ASSERT_FALSE(curls.empty());
    ASSERT_EQ(::kill(bridge.pid(), SIGKILL), 0);
    for (const pid_t curl : curls) EXPECT_TRUE(quorvane::testing::process_gone(curl)) << curl;
  }
  BridgeSession restarted(environment());
  EXPECT_EQ(restarted.invoke("get_model_download_progress_cmd", {{"modelId", "deepseek-r1-1.5b-q4"}}), Json(0.0));
  EXPECT_EQ(failure_of(restarted, "deepseek-r1-1.5b-q4"), Json(nullptr));
}

TEST_F(ModelDownloads, OllamaRowsArePulledByTheDaemon) {
  {
    BridgeSession bridge(environment());
    ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "ollama-qwen3"}}));
    EXPECT_EQ(progress_until_done(bridge, "ollama-qwen3").back(), -1.0);  // no daemon listening
    EXPECT_EQ(failure_of(bridge, "ollama-qwen3"), Json(fmt::format("the Ollama daemon is not listening on :{}", ollama_port)));
    bridge.finish();
    bool told = false;
    for (const auto& line : bridge.other_lines()) told |= line.find("Triggering Ollama") != std::string::npos;
    EXPECT_FALSE(told);
  }
  fakes::EngineStandIn ollama(fakes::EngineOptions{.pullable = {"qwen3:8b"}});
  ollama_port = ollama.port();
  BridgeSession bridge(environment());
  ASSERT_TRUE(bridge.invoke("download_model_cmd", {{"modelId", "ollama-qwen3"}}));
  EXPECT_EQ(progress_until_done(bridge, "ollama-qwen3").back(), 1.0);
  ASSERT_EQ(ollama.requests().size(), 1u);
  EXPECT_EQ(ollama.requests()[0].target, "/api/pull");
  EXPECT_EQ(ollama.requests()[0].body, R"({"name":"qwen3:8b","stream":false})");
}

}  // namespace
