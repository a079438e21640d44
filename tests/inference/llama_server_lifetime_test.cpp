// How long the llama-server child lives: it ends with the application (the bridge's end of input, its
// single call), and one that an earlier run left on the port (that run was killed) is recognised as
// ours by a later run, which stops it, replaces it or unloads it when idle; another program's server,
// or a record that names some other process, is never touched.
#include <gtest/gtest.h>
#include <signal.h>

#include <poll.h>
#include <sys/inotify.h>

#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "common/process.h"
#include "fakes/test_environment.h"
#include "inference/idle_unload.h"
#include "inference/inference_activity.h"
#include "inference/llama_server_fixture.h"
#include "inference/llama_server_process.h"
#include "inference/llama_server_record.h"
#include "inference/runtime_memory.h"
#include "support/raw_server.h"
#include "support/waiting.h"

namespace {

using namespace quorvane;
using quorvane::testing::BridgeSession;
using quorvane::testing::eventually;
using quorvane::testing::LlamaServerProcess;
namespace fs = std::filesystem;

constexpr const char* kStartLine = R"({"id":1,"cmd":"start_llama_server_cmd","args":{"modelId":"custom-tiny.gguf"}})";

class LlamaServerLifetime : public LlamaServerProcess {
 protected:
  // A run of the application (a bridge whose output goes nowhere); with `arguments`, a single call (it
  // ends by itself), else one that was just asked to start llama-server.
  ChildProcess run_asked_to_start(std::vector<std::string> arguments = {}) {
    ProcessOptions options;
    options.argv = {QUORVANE_BRIDGE_PATH};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.extra_env = environment();
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Null;
    options.stderr_mode = Stdio::Null;
    auto run = ChildProcess::spawn(options);
    EXPECT_TRUE(run) << run.error();
    if (arguments.empty()) run->write_stdin(std::string(kStartLine) + "\n");
    return std::move(*run);
  }

  // A run of the application that has started llama-server; with `arguments`, a single call.
  ChildProcess run_with_engine(std::vector<std::string> arguments = {}) {
    const bool single_call = !arguments.empty();
    ChildProcess run = run_asked_to_start(std::move(arguments));
    if (single_call) return run;
    EXPECT_TRUE(eventually([&] {
      return engine_pids().size() == 1 && inference::is_port_listening(port) &&
             inference::read_llama_server_record().has_value();
    }));
    return run;
  }

  // The engine that a run killed right after starting it left behind.
  pid_t engine_left_by_a_killed_run() {
    ChildProcess run = run_with_engine();
    run.kill_and_wait();
    const pid_t engine = engine_pids().at(0);
    EXPECT_TRUE(fakes::process_alive(engine));
    return engine;
  }

  static bool ended(pid_t pid) { return !inference::process_start_ticks(pid).has_value(); }

  // The temporary files of records left in the data folder.
  std::vector<std::string> temporary_records() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(home.data_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("llama_server.json.")) names.push_back(name);
    }
    return names;
  }
};

TEST_F(LlamaServerLifetime, TheChildEndsWithTheApplication) {
  struct Case {
    const char* how;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {{"the end of input", {}},
                        {"a single call", {"start_llama_server_cmd", R"({"modelId":"custom-tiny.gguf"})"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    fs::remove(records);
    ChildProcess run = run_with_engine(c.arguments);
    run.close_stdin();
    EXPECT_TRUE(run.wait().success());
    ASSERT_EQ(engine_pids().size(), 1u);
    EXPECT_TRUE(ended(engine_pids().at(0)));
    EXPECT_FALSE(inference::read_llama_server_record().has_value());
  }
}

TEST_F(LlamaServerLifetime, AStopOrAStartEndsTheServerAnEarlierRunLeft) {
  const pid_t left = engine_left_by_a_killed_run();
  BridgeSession& bridge = this->bridge();
  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("Embedded llama-server stopped."));
  EXPECT_TRUE(ended(left));
  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("No embedded llama-server was running."));

  fs::remove(records);
  const pid_t left_again = engine_left_by_a_killed_run();
  std::ofstream(home.data_dir() / "models" / "other.gguf") << "GGUF";
  const auto started = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-other.gguf"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(ended(left_again));
  ASSERT_EQ(engine_pids().size(), 2u);
  EXPECT_EQ(engine_model(1), (home.data_dir() / "models" / "other.gguf").string());
}

// A turn finds the engine an earlier run left serving the active model and uses it; from then on it
// counts as ours: the idle unload reaches it (the clock is handed in).
TEST_F(LlamaServerLifetime, TheIdleUnloadReachesTheServerAnEarlierRunLeft) {
  const pid_t left = engine_left_by_a_killed_run();
  fakes::ScopedEnvironment scoped(environment());
  inference::touch_inference_activity();
  inference::set_runtime_memory_config(1, "q8_0", 8192, -1);
  EXPECT_FALSE(inference::idle_unload_pass(inference::LAST_INFERENCE_EPOCH.load() + 59));
  EXPECT_TRUE(inference::idle_unload_pass(inference::LAST_INFERENCE_EPOCH.load() + 60));
  EXPECT_TRUE(ended(left));
  inference::set_runtime_memory_config(5, "q8_0", 8192, -1);
}

// Another program on the port, with no record, a record of a process that started at another time,
// or a record naming a process that is not a llama-server on our port: starts refuse, stops say
// nothing ran, and the program and the named process live on.
TEST_F(LlamaServerLifetime, AnotherProgramsServerIsLeftAlone) {
  quorvane::testing::RawServer squatter([](int, const std::string&) {});
  port = squatter.port();
  ProcessOptions sleeper_options;
  sleeper_options.argv = {"sleep", "600"};
  auto sleeper = ChildProcess::spawn(sleeper_options);
  ASSERT_TRUE(sleeper);
  const std::string model = (home.data_dir() / "models" / "tiny.gguf").string();
  const uint64_t sleeper_ticks = inference::process_start_ticks(sleeper->pid()).value();
  struct Case {
    const char* what;
    std::optional<inference::LlamaServerRecord> record;
  };
  const Case cases[] = {
      {"no record", std::nullopt},
      {"another start time", inference::LlamaServerRecord{sleeper->pid(), port, sleeper_ticks + 1, "custom-tiny.gguf", model}},
      {"another program", inference::LlamaServerRecord{sleeper->pid(), port, sleeper_ticks, "custom-tiny.gguf", model}},
  };
  BridgeSession& bridge = this->bridge();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.record) {
      ASSERT_TRUE(inference::write_llama_server_record(*c.record));
    }
    const auto started = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Another program is already listening on 127.0.0.1:" + std::to_string(port) +
                                   "; llama-server was not started.");
    EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("No embedded llama-server was running."));
    EXPECT_FALSE(ended(sleeper->pid()));
    EXPECT_TRUE(inference::is_port_listening(port));
  }
  EXPECT_TRUE(engine_pids().empty());
}

// Waits (a generous while) until the inotify descriptor `watch` reports an event (of those it watches)
// on a file of the watched folder whose name starts with `prefix`.
bool file_event(int watch, std::string_view prefix) {
  alignas(inotify_event) char events[4096];
  const auto until = std::chrono::steady_clock::now() + quorvane::testing::kGenerousWait;
  while (std::chrono::steady_clock::now() < until) {
    pollfd ready{watch, POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) continue;
    const ssize_t got = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0 && std::string_view(event->name).starts_with(prefix)) return true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A run killed right after it was asked to start llama-server: while it writes the engine's record,
// and at seeded random moments. Whatever the moment, what it left is recorded (or was never started):
// a later run's Stop ends it, and a later start of another model replaces it instead of finding the
// port taken; no temporary record file stays behind.
TEST_F(LlamaServerLifetime, AKillAtAnyMomentOfAStartLeavesNothingALaterRunCannotEnd) {
  std::ofstream(home.data_dir() / "models" / "other.gguf") << "GGUF";
  const std::string models = (home.data_dir() / "models").string();
  std::mt19937 random(45);
  std::uniform_int_distribution<int> delay_us(0, 40'000);
  BridgeSession& later = this->bridge();
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const bool during_the_record = round % 4 == 0;
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, home.data_dir().c_str(), IN_CREATE), 0);
    ChildProcess run = run_asked_to_start();
    if (during_the_record) {
      EXPECT_TRUE(file_event(watch, "llama_server.json.tmp-"));
    } else {
      // The seeded moment of the kill is what this round tries.
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    }
    run.kill_and_wait();
    ::close(watch);

    if (round % 2 == 0) {
      EXPECT_TRUE(later.invoke("stop_llama_server_cmd"));
    } else {
      const auto started = later.invoke("start_llama_server_cmd", {{"modelId", "custom-other.gguf"}});
      EXPECT_TRUE(started) << started.error();
      EXPECT_EQ(later.invoke("stop_llama_server_cmd"), Json("Embedded llama-server stopped."));
    }
    EXPECT_TRUE(fakes::processes_mentioning(models).empty());
    for (const pid_t pid : engine_pids()) EXPECT_TRUE(ended(pid)) << pid;
    EXPECT_FALSE(inference::is_port_listening(port));
    EXPECT_EQ(temporary_records(), std::vector<std::string>{});
    fakes::kill_processes_mentioning(models);  // a failed round leaves nothing to the next
  }
}

// A recorded engine between two execs (a wrapper script that runs the program next) is not recognised
// by its command line for a moment: a start, a stop or a switch waits for it rather than taking it for
// another program (and starting a second engine beside it, or leaving it unrecorded).
TEST_F(LlamaServerLifetime, AnEngineBetweenTwoExecsIsWaitedFor) {
  fakes::ScopedEnvironment scoped(environment());
  const std::string model = (home.data_dir() / "models" / "tiny.gguf").string();
  ProcessOptions options;
  options.argv = {"sh", "-c", "read go; exec sh -c 'sleep 600; :' -m \"$0\" --port \"$1\"", model, std::to_string(port)};
  options.stdin_mode = Stdio::Pipe;
  auto wrapper = ChildProcess::spawn(options);
  ASSERT_TRUE(wrapper) << wrapper.error();
  ASSERT_TRUE(quorvane::testing::eventually([&] { return inference::process_start_ticks(wrapper->pid()).has_value(); }));
  const inference::LlamaServerRecord engine{.pid = wrapper->pid(), .port = port,
                                            .start_ticks = inference::process_start_ticks(wrapper->pid()).value(),
                                            .model_id = "custom-tiny.gguf", .model_path = model};
  ASSERT_TRUE(inference::write_llama_server_record(engine));
  ASSERT_EQ(inference::recorded_engine_state(engine), inference::RecordedEngine::Unrecognised);

  // It goes on once the look has begun: when the record is opened to be read (the look waits for it a
  // while after that).
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(watch, home.data_dir().c_str(), IN_OPEN), 0);
  auto settling = std::async(std::launch::async, [] { return inference::settle_llama_server_record(std::chrono::seconds(30)); });
  const bool looked = file_event(watch, "llama_server.json");
  ::close(watch);
  wrapper->write_stdin("go\n");
  const auto settled = settling.get();
  ASSERT_TRUE(looked);
  ASSERT_TRUE(settled.has_value());
  EXPECT_EQ(settled->pid, engine.pid);
  EXPECT_TRUE(inference::read_llama_server_record().has_value());
  EXPECT_TRUE(inference::end_recorded_llama_server(*settled));
}

// Another process replaced the folder's engine while ours still loaded, and this process follows the
// new engine before its watcher has seen its own end: the requests waiting for the replaced load are
// told at once that it was superseded (they go on to the engine that replaced it), not held until the
// load's time is up.
TEST_F(LlamaServerLifetime, ALoadReplacedByAnotherProcesssEngineReleasesItsWaiters) {
  fakes::ScopedEnvironment scoped(environment_with({{"QUORVANE_FAKE_ENGINE_LOADED_WHEN", (home.path() / "never").string()}}));
  const auto own = inference::begin_llama_server_start("custom-tiny.gguf", inference::StartReason::OnDemand);
  ASSERT_TRUE(own) << own.error();
  ASSERT_EQ((*own)->phase(), inference::LlamaServerStart::Phase::Loading);

  // The other process's engine, as its record names it (its starter still runs: it is theirs).
  const std::string other = (home.data_dir() / "models" / "other.gguf").string();
  ProcessOptions options;
  options.argv = {"sh", "-c", "sleep 600; :", "-m", other, "--port", std::to_string(port)};
  auto theirs = ChildProcess::spawn(options);
  ASSERT_TRUE(theirs) << theirs.error();
  ASSERT_TRUE(eventually([&] { return inference::process_start_ticks(theirs->pid()).has_value(); }));
  const uint64_t ticks = inference::process_start_ticks(theirs->pid()).value();
  const inference::LlamaServerRecord engine{.pid = theirs->pid(), .port = port, .start_ticks = ticks,
                                            .model_id = "custom-other.gguf", .model_path = other,
                                            .starter_pid = theirs->pid(), .starter_start_ticks = ticks};
  ASSERT_TRUE(inference::write_llama_server_record(engine));

  const auto followed = inference::follow_llama_server(engine, "custom-other.gguf");
  ASSERT_NE(followed, *own);
  const auto replaced = (*own)->wait(std::chrono::steady_clock::now() + quorvane::testing::kGenerousWait);
  EXPECT_EQ(replaced.phase, inference::LlamaServerStart::Phase::Failed);
  EXPECT_TRUE(replaced.superseded);
  EXPECT_EQ(inference::current_llama_server_start(), followed);
  const auto stopped = inference::stop_llama_server();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "Embedded llama-server stopped.");
  EXPECT_TRUE(eventually([&] { return theirs->try_wait().has_value(); }));
}

// A forged record naming port 5000 and a program whose command line reads "-m <model> --port 5000":
// only an engine on the configured port is ever acted on, so neither a stop nor a start touches it.
TEST_F(LlamaServerLifetime, ARecordNamingAnotherPortIsIgnored) {
  const std::string model = (home.data_dir() / "models" / "tiny.gguf").string();
  ProcessOptions options;
  options.argv = {"sh", "-c", "sleep 600; :", "-m", model, "--port", "5000"};
  auto program = ChildProcess::spawn(options);
  ASSERT_TRUE(program) << program.error();
  ASSERT_TRUE(quorvane::testing::eventually([&] { return inference::process_start_ticks(program->pid()).has_value(); }));
  const uint64_t ticks = inference::process_start_ticks(program->pid()).value();
  ASSERT_TRUE(inference::write_llama_server_record(
      inference::LlamaServerRecord{.pid = program->pid(), .port = 5000, .start_ticks = ticks,
                                   .model_id = "custom-tiny.gguf", .model_path = model}));

  BridgeSession& bridge = this->bridge();
  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("No embedded llama-server was running."));
  EXPECT_FALSE(ended(program->pid()));
  const auto started = bridge.invoke("start_llama_server_cmd", {{"modelId", "custom-tiny.gguf"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(ended(program->pid()));
  EXPECT_EQ(bridge.invoke("stop_llama_server_cmd"), Json("Embedded llama-server stopped."));
  EXPECT_FALSE(ended(program->pid()));
}

}  // namespace
