// The headless driver end to end: a real quorvane-bridge process, JSON lines in and out.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/process.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

using quorvane::Json;
using quorvane::testing::BridgeSession;

namespace {

TEST(BridgeCli, AScriptOfCallsWithTheirAnswers) {
  quorvane::testing::TempHome home;
  BridgeSession bridge;
  struct Step {
    const char* command;
    Json arguments;
    bool ok;
    Json expected;  // the value, or the error text
  };
  const std::vector<Step> script = {
      {"get_keep_awake_cmd", Json::object(), true, false},
      {"set_keep_awake_cmd", {{"enabled", true}}, true, true},
      {"get_keep_awake_cmd", Json::object(), true, true},
      {"set_keep_awake_cmd", Json::object(), false,
       "invalid args `enabled` for command `set_keep_awake_cmd`: command set_keep_awake_cmd missing required key "
       "enabled"},
      {"x", Json::object(), false, "Command x not found"},
      {"Fetch_tasks", Json::object(), false, "Command Fetch_tasks not found"},
      {"start_dvpn_routing", {{"location", "Lisbon"}}, true, "dVPN Connected: Lisbon"},
      {"submit_task_to_grid", {{"taskCid", "cid-1"}}, true, true},
      {"get_local_lan_ip_cmd", Json::object(), true, "127.0.0.1"},  // no route in the test namespace
  };
  for (const Step& step : script) {
    auto answer = bridge.invoke(step.command, step.arguments);
    if (step.ok) {
      ASSERT_TRUE(answer) << step.command << ": " << answer.error();
      EXPECT_EQ(*answer, step.expected) << step.command;
    } else {
      ASSERT_FALSE(answer) << step.command;
      EXPECT_EQ(answer.error(), step.expected.get<std::string>());
    }
  }
  const auto lines = bridge.other_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[POWER] Windows Keep-Awake lock -> true"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "dVPN: Initializing encrypted privacy routing to relay 'Lisbon'..."),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Submitting task cid-1 to grid..."), lines.end());
  // The rejected call printed nothing.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("[POWER]"); }), 1);
  EXPECT_TRUE(bridge.finish().success());
}

TEST(BridgeCli, MalformedLinesAreAnsweredAndTheSessionGoesOn) {
  quorvane::testing::TempHome home;
  BridgeSession bridge;
  bridge.send_raw("this is not json");
  bridge.send_raw(R"({"id":7,"args":{}})");
  EXPECT_TRUE(bridge.wait_for_line([](const std::string& line) { return line.starts_with(R"({"id":7,"err":)"); }));
  // Nesting a million levels deep, as a whole line and inside the arguments: a clear answer, no crash.
  const size_t depth = 1'000'000;
  bridge.send_raw(std::string(depth, '[') + std::string(depth, ']'));
  bridge.send_raw(R"({"id":8,"cmd":"fetch_tasks","args":{"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}}");
  const std::string deep = R"({"id":null,"err":"invalid request line: JSON nested deeper than 512 levels"})";
  EXPECT_TRUE(bridge.wait_for_line([&](const std::string& line) { return line == deep; }));
  EXPECT_EQ(bridge.invoke("stop_web_router"), Json("Web Router Stopped"));
  const auto lines = bridge.other_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), deep), 2);
}

TEST(BridgeCli, OneShotMode) {
  quorvane::testing::TempHome home;
  auto ok = quorvane::run_program({QUORVANE_BRIDGE_PATH, "start_dvpn_routing", R"({"location":"Oslo"})"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->status.success());
  EXPECT_NE(ok->stdout_text.find("\"dVPN Connected: Oslo\"\n"), std::string::npos) << ok->stdout_text;

  auto unknown = quorvane::run_program({QUORVANE_BRIDGE_PATH, "nope"});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status.code, 1);
  EXPECT_EQ(unknown->stderr_text, "Command nope not found\n");
}

}  // namespace
