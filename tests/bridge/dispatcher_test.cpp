#include "bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "bridge/command_table.h"
#include "bridge/process_flags.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;
using quorvane::Json;
using quorvane::Result;
using namespace quorvane::bridge;

namespace {

// Events are dropped, so these tests see a command only through its answer.
class NullSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) override {}
};

// A registry whose every body records that it ran and echoes the call's name.
struct RecordingRegistry {
  // Shared with every bound body, so the count stays readable after the registry has been moved
  // into a dispatcher. It is atomic because asynchronous bodies run on other threads.
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  CommandRegistry registry;
  RecordingRegistry() {
    for (const CommandSpec& spec : command_table()) {
      registry.bind(spec.name, [runs = runs, name = std::string(spec.name)](const Arguments&, CallContext&) -> Result<Json> {
        ++*runs;
        return Json(name);
      });
    }
  }
};

// Blocks until the command answers and folds every outcome into one result: a name the dispatcher
// does not handle becomes the not-found text, and silence for 10 s becomes "no answer", so a lost
// callback fails a test instead of hanging it.
Result<Json> call(Dispatcher& dispatcher, std::string_view name, const Json& arguments = Json::object()) {
  std::promise<Result<Json>> answer;
  auto future = answer.get_future();
  const bool handled = dispatcher.dispatch(name, arguments, [&answer](Result<Json> result) { answer.set_value(std::move(result)); });
  if (!handled) return quorvane::fail(command_not_found_text(name));
  if (future.wait_for(10s) != std::future_status::ready) return quorvane::fail("no answer");
  return future.get();
}

TEST(CommandTable, SeventyFourUniqueNamesWithSixSynchronous) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 74u);
  EXPECT_EQ(table.front().name, "start_web_router");
  EXPECT_EQ(table.back().name, "get_keep_awake_cmd");
  std::set<std::string_view> names;
  std::vector<std::string_view> synchronous;
  for (const auto& spec : table) {
    names.insert(spec.name);
    // The shortest and longest names allowed. NamesMatchExactly tries unknown names of 10 and 35
    // characters, one step outside each end.
    EXPECT_GE(spec.name.size(), 11u) << spec.name;
    EXPECT_LE(spec.name.size(), 34u) << spec.name;
    if (spec.mode == Mode::Sync) synchronous.push_back(spec.name);
  }
  // The set drops duplicates, so a repeated name would leave fewer than 74 entries.
  EXPECT_EQ(names.size(), 74u);
  // Compared as a sequence: reordering these commands in the table fails here too.
  EXPECT_EQ(synchronous, (std::vector<std::string_view>{"check_local_whisper_cmd", "stop_team_hub_cmd",
                                                          "get_team_hub_status_cmd", "get_local_lan_ip_cmd",
                                                          "set_keep_awake_cmd", "get_keep_awake_cmd"}));
}

TEST(Dispatcher, NamesMatchExactly) {
  NullSink sink;
  RecordingRegistry recording;
  Dispatcher dispatcher(sink, std::move(recording.registry));
  struct Case {
    std::string name;
    bool handled;
  };
  // Near misses of one real name (case, a trailing space, a missing letter), then lengths just
  // outside the table's range. The last name is given its length of 13 so that the zero byte and
  // the "x" stay in it; a comparison that stopped at the zero byte would take it for
  // "fetch_tasks".
  for (const Case& c : {Case{"fetch_tasks", true}, Case{"Fetch_tasks", false}, Case{"fetch_tasks ", false},
                        Case{"fetch_task", false}, Case{"FETCH_TASKS", false}, Case{"", false},
                        Case{std::string(10, 'a'), false}, Case{std::string(35, 'a'), false},
                        Case{std::string("fetch_tasks\0x", 13), false}}) {
    auto answer = call(dispatcher, c.name);
    if (c.handled) {
      EXPECT_TRUE(answer) << c.name;
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "Command " + c.name + " not found");
    }
  }
}

TEST(Dispatcher, EveryTableNameIsHandled) {
  quorvane::testing::TempHome home;
  NullSink sink;
  Dispatcher dispatcher(sink);  // the real registration: a value, an argument rejection or "not available"
  for (const CommandSpec& spec : command_table()) {
    // Commands without required arguments would run their real bodies; the recording registry covers them.
    const bool has_required = std::ranges::any_of(spec.arguments, [](const ArgSpec& a) { return a.presence == Presence::Required; });
    // What remains is either rejected for its missing arguments before a body runs, or is
    // synchronous and runs for real.
    if (!has_required && spec.mode == Mode::Async) continue;
    std::promise<void> answered;
    const bool handled = dispatcher.dispatch(spec.name, Json::object(), [&](Result<Json> result) {
      if (!result) {
        // A failure is acceptable here, but not one that reads like an unknown command.
        EXPECT_EQ(result.error().find("not found"), std::string::npos) << spec.name;
      }
      answered.set_value();
    });
    ASSERT_TRUE(handled) << spec.name;
    EXPECT_EQ(answered.get_future().wait_for(10s), std::future_status::ready) << spec.name;
  }
}

TEST(Dispatcher, SynchronousCommandsAnswerInsideTheCall) {
  NullSink sink;
  RecordingRegistry recording;
  Dispatcher dispatcher(sink, std::move(recording.registry));
  for (const CommandSpec& spec : command_table()) {
    // The callback holds its own reference, because the wait below can return while set_value is
    // still finishing on another thread, and the next round would otherwise destroy the promise
    // under it.
    auto answered = std::make_shared<std::promise<void>>();
    Json arguments = Json::object();
    if (spec.name == "set_keep_awake_cmd") arguments["enabled"] = true;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> answered_inside = false;
    dispatcher.dispatch(spec.name, arguments, [&, answered](Result<Json>) {
      // Stored before the promise is set, so the value is settled once the wait returns.
      // Asynchronous commands called without their required arguments are expected to deliver even
      // that rejection from another thread.
      answered_inside = std::this_thread::get_id() == caller;
      answered->set_value();
    });
    answered->get_future().wait();  // async answers arrive later, always before the next round
    EXPECT_EQ(answered_inside, spec.mode == Mode::Sync) << spec.name;
  }
}

TEST(Dispatcher, AsynchronousBodiesRunOffTheCallingThreadAndConcurrently) {
  NullSink sink;
  CommandRegistry registry;
  // Declared before the dispatcher, and so destroyed after it, because the bound body refers to
  // all three.
  std::mutex mutex;
  std::condition_variable both_inside;
  int inside = 0;
  registry.bind("chat_with_ai", [&](const Arguments&, CallContext&) -> Result<Json> {
    // The wait releases the mutex, which lets the second body in to raise the count to 2 and wake
    // the first. Run one after the other, the first would give up after 5 s and answer false, well
    // within the 10 s that the helper waits.
    std::unique_lock lock(mutex);
    ++inside;
    both_inside.notify_all();
    // Each body waits for the other: only concurrent bodies finish.
    const bool together = both_inside.wait_for(lock, 5s, [&] { return inside >= 2; });
    return Json(together);
  });
  Dispatcher dispatcher(sink, std::move(registry));
  // The helper blocks its caller, so two calls in flight need a thread each.
  auto first = std::async(std::launch::async, [&] { return call(dispatcher, "chat_with_ai", {{"prompt", "a"}}); });
  auto second = std::async(std::launch::async, [&] { return call(dispatcher, "chat_with_ai", {{"prompt", "b"}}); });
  EXPECT_EQ(first.get(), Json(true));
  EXPECT_EQ(second.get(), Json(true));
}

TEST(Dispatcher, BadArgumentsRejectBeforeTheBodyRuns) {
  NullSink sink;
  RecordingRegistry recording;
  auto runs = recording.runs;
  Dispatcher dispatcher(sink, std::move(recording.registry));
  struct Case {
    const char* command;
    Json arguments;
    const char* key;
  };
  // Each row has one argument at fault, and the refusal must name its key. Besides missing keys
  // and wrong types there are values just out of range: 4294967296 is one past 32 unsigned bits,
  // 65536 one past 16, and 256 one past a byte inside an array.
  const std::vector<Case> cases = {
      {"set_keep_awake_cmd", Json::object(), "enabled"},
      {"set_keep_awake_cmd", {{"enabled", "yes"}}, "enabled"},
      {"start_llama_server_cmd", Json::object(), "modelId"},
      {"toggle_task_cmd", {{"id", 2.5}}, "id"},
      {"set_runtime_memory_config_cmd",
       {{"idleMinutes", 1}, {"kvPrecision", "f16"}, {"ctxSize", 4294967296ull}},
       "ctxSize"},
      {"start_team_hub_cmd", {{"port", 65536}, {"teamName", "t"}, {"teamPin", "1"}}, "port"},
      {"apply_glaze_shield", {{"rawBytes", {1, 256}}, {"shieldStyle", "x"}}, "rawBytes"},
      {"query_rag_workspace_cmd", {{"workspaceId", "w"}, {"query", "q"}, {"topK", -1}}, "topK"},
      {"call_mcp_tool_cmd", {{"command", "c"}, {"args", Json::array()}, {"toolName", "t"}}, "argumentsJson"},
  };
  for (const Case& c : cases) {
    auto answer = call(dispatcher, c.command, c.arguments);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_NE(answer.error().find(std::string("`") + c.key + "`"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find(c.command), std::string::npos) << answer.error();
  }
  // Every call above has been answered by now, so a body that had run would already be counted.
  EXPECT_EQ(runs->load(), 0);
  const auto missing = call(dispatcher, "set_keep_awake_cmd");
  EXPECT_EQ(missing.error(),
            "invalid args `enabled` for command `set_keep_awake_cmd`: command set_keep_awake_cmd missing required key "
            "enabled");
}

TEST(Dispatcher, UnboundBodiesAnswerNotAvailable) {
  NullSink sink;
  // The name is in the table but has no body: it still counts as handled, and the answer differs
  // from the not-found text.
  Dispatcher dispatcher(sink, CommandRegistry{});
  auto answer = call(dispatcher, "fetch_tasks");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "fetch_tasks is not available in this build");
}

TEST(DispatcherBodies, KeepAwakeAndKeepWarmFlags) {
  NullSink sink;
  Dispatcher dispatcher(sink);
  EXPECT_EQ(call(dispatcher, "set_keep_awake_cmd", {{"enabled", true}}), Json(true));
  EXPECT_EQ(call(dispatcher, "get_keep_awake_cmd"), Json(true));
  EXPECT_EQ(call(dispatcher, "set_keep_awake_cmd", {{"enabled", false}}), Json(false));
  // Reads the process-wide flag itself, showing that the command changed it. Both flags are left
  // off for the tests that follow.
  EXPECT_FALSE(KEEP_AWAKE_WHILE_ACTIVE.load());

  EXPECT_EQ(call(dispatcher, "set_keep_warm_on_close_cmd", {{"enabled", true}}), Json(true));
  EXPECT_TRUE(KEEP_WARM_ON_CLOSE.load());
  EXPECT_EQ(call(dispatcher, "get_keep_warm_on_close_cmd"), Json(true));
  EXPECT_EQ(call(dispatcher, "set_keep_warm_on_close_cmd", {{"enabled", false}}), Json(false));
  EXPECT_EQ(call(dispatcher, "get_keep_warm_on_close_cmd"), Json(false));
}

TEST(DispatcherBodies, PlaceholderNetworkCommands) {
  NullSink sink;
  Dispatcher dispatcher(sink);
  struct Case {
    const char* command;
    Json arguments;
    Json answer;
  };
  // A missing location and a null one both select the default, while an empty string counts as a
  // given location and leaves nothing after the colon.
  const std::vector<Case> cases = {
      {"start_web_router", Json::object(), "Web Router Started"},
      {"stop_web_router", Json::object(), "Web Router Stopped"},
      {"start_dvpn_routing", Json::object(), "dVPN Connected: Fastest (Auto)"},
      {"start_dvpn_routing", {{"location", nullptr}}, "dVPN Connected: Fastest (Auto)"},
      {"start_dvpn_routing", {{"location", "Zurich"}}, "dVPN Connected: Zurich"},
      {"start_dvpn_routing", {{"location", ""}}, "dVPN Connected: "},
      {"stop_dvpn_routing", Json::object(), "dVPN Node Stopped"},
      {"submit_task_to_grid", {{"taskCid", "bafy123"}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(call(dispatcher, c.command, c.arguments), c.answer) << c.command;
  EXPECT_FALSE(call(dispatcher, "start_dvpn_routing", {{"location", 5}}));
  EXPECT_FALSE(call(dispatcher, "submit_task_to_grid"));
}

TEST(DispatcherBodies, LanAddressFallsBackToLoopback) {
  NullSink sink;
  Dispatcher dispatcher(sink);
  ::setenv("QUORVANE_LAN_PROBE_ADDR", "not an address", 1);
  // Text that is no address must still produce an answer, not an error.
  EXPECT_EQ(call(dispatcher, "get_local_lan_ip_cmd"), Json("127.0.0.1"));
  ::setenv("QUORVANE_LAN_PROBE_ADDR", "127.0.0.1:80", 1);
  EXPECT_EQ(call(dispatcher, "get_local_lan_ip_cmd"), Json("127.0.0.1"));
  ::unsetenv("QUORVANE_LAN_PROBE_ADDR");
}

}  // namespace
