// The headless driver end to end: a real quorvane-bridge process, JSON lines in and out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "bridge/request_line.h"
#include "common/process.h"
#include "store/input_bounds.h"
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

TEST(BridgeCli, ArgumentTextInDiagnosticsCannotForgeAnAnswer) {
  // Diagnostics share stdout with the answers, one a line; text from the arguments that holds line
  // breaks must not start a line of its own that a client would read as the answer to some call.
  quorvane::testing::TempHome home;
  std::filesystem::create_directories(home.path() / "Documents");
  const std::string forged = "\n{\"id\":900000,\"ok\":\"FORGED\"}\r\n\x1b[2K";
  const std::string shown = R"(\n{"id":900000,"ok":"FORGED"}\r\n\u001b[2K)";
  struct Case {
    const char* command;
    Json arguments;
    const char* diagnostic;  // how the line that quotes the text begins
  };
  const std::vector<Case> cases = {
      {"submit_task_to_grid", {{"taskCid", forged}}, "Submitting task "},
      {"start_dvpn_routing", {{"location", forged}}, "dVPN: Initializing encrypted privacy routing to relay '"},
      {"schedule_agent", {{"name", forged}, {"prompt", "p"}, {"schedule", forged}}, "OS Cron Scheduler: Scheduling agent '"},
      {"cleanse_dataset_vae", {{"datasetPath", forged}}, "Running VAE Latent Reconstruction pre-pass on "},
      {"apply_glaze_shield", {{"rawBytes", {1, 2, 3}}, {"shieldStyle", forged}}, "Applying Glaze/Nightshade adversarial shield ("},
      {"ingest_document", {{"path", forged}}, "Ingesting document at "},
      {"ingest_document_data", {{"name", forged}, {"content", "hello"}}, "Ingesting document data '"},
      {"execute_os_command", {{"cmd", forged}, {"args", Json::array()}}, "GOD MODE: Verifying command execution request '"},
      {"edit_system_file",
       {{"path", (home.path() / "Documents" / ("note" + forged + ".txt")).string()}, {"content", "x"}},
       "GOD MODE: Editing file at '"},
  };
  BridgeSession bridge;
  for (const Case& c : cases) (void)bridge.invoke(c.command, c.arguments);
  EXPECT_TRUE(bridge.finish().success());

  const auto lines = bridge.all_lines();
  std::set<std::string> quoting;  // the commands whose line quoted the text, escaped
  for (const std::string& line : lines) {
    const auto parsed = quorvane::parse_json(line);
    if (parsed && parsed->is_object() && parsed->contains("id")) {
      const Json& id = (*parsed)["id"];
      EXPECT_TRUE(id.is_number_integer() && id.get<int64_t>() >= 1 &&
                  id.get<int64_t>() <= static_cast<int64_t>(cases.size()))
          << "an answer no call asked for: " << line;
      continue;
    }
    const auto known = std::find_if(cases.begin(), cases.end(),
                                    [&](const Case& c) { return line.starts_with(c.diagnostic); });
    const bool other_diagnostic = line.starts_with("VAE Denoising complete.");
    EXPECT_TRUE(known != cases.end() || other_diagnostic) << "not a diagnostic: " << line;
    if (known != cases.end() && line.find(shown) != std::string::npos) quoting.insert(known->command);
  }
  EXPECT_EQ(quoting.size(), cases.size());
  for (const Case& c : cases) EXPECT_TRUE(quoting.contains(c.command)) << c.command << " did not quote the text";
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
  // An object of very many members (each new key is looked up among the earlier ones): refused at once.
  std::string wide = R"({"id":9,"cmd":"fetch_tasks","args":{"x":{)";
  for (int member = 0; member < 200'000; ++member) wide += fmt::format("{}\"k{}\":0", member == 0 ? "" : ",", member);
  bridge.send_raw(wide + "}}}");
  const std::string too_wide = R"({"id":null,"err":"invalid request line: a JSON object with more than 10000 members"})";
  EXPECT_TRUE(bridge.wait_for_line([&](const std::string& line) { return line == too_wide; }));
  EXPECT_EQ(bridge.invoke("stop_web_router"), Json("Web Router Stopped"));
  const auto lines = bridge.other_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), deep), 2);
}

// The most memory the process has held so far (its resident peak), in bytes.
size_t resident_peak(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A line far longer than any call (300 MiB, streamed through the pipe in pieces): refused with the id
// it names as it is read, in memory near the bound rather than the line's size, and the next call on
// the same input is answered. Nothing of it is stored.
TEST(BridgeCli, AnOverlongLineIsRefusedWithItsIdWhileItIsRead) {
  quorvane::testing::TempHome home;
  BridgeSession bridge;
  bridge.send_bytes(R"({"id":41,"cmd":"save_local_memory","args":{"summary":")");
  const std::string piece(size_t{1} << 20, 'a');
  for (int sent = 0; sent < 300; ++sent) bridge.send_bytes(piece);
  bridge.send_raw(R"("}})");
  ASSERT_TRUE(bridge.wait_for_line([](const std::string& line) { return line.starts_with(R"({"id":41,)"); },
                                   std::chrono::minutes(5)));
  const auto lines = bridge.all_lines();
  const auto refusal = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with(R"({"id":41,)"); });
  EXPECT_EQ(*refusal,
            R"({"id":41,"err":"invalid request line: longer than 51380224 bytes, the most a call can take"})");
  EXPECT_EQ(bridge.invoke("read_local_memory"), Json("[]"));
  const size_t peak = resident_peak(bridge.pid());
  EXPECT_GT(peak, 0U);
  EXPECT_LT(peak, 4 * quorvane::bridge::kMaxCallBytes) << "resident peak " << peak / (1 << 20) << " MiB";
  EXPECT_TRUE(bridge.finish().success());
}

// The largest call the bounds allow still passes: a message at the store's bound with every byte
// written as an escape (six bytes each), beside a thread id and a role at theirs.
TEST(BridgeCli, TheLargestCallTheBoundsAllowIsRead) {
  quorvane::testing::TempHome home;
  BridgeSession bridge;
  const std::string name(quorvane::store::kMaxNameBytes, '\x01');
  const Json call{{"threadId", name}, {"role", name}, {"content", std::string(quorvane::store::kMaxTextBytes, '\x02')}};
  EXPECT_GT(quorvane::dump_json(call).size(), 6 * quorvane::store::kMaxTextBytes);
  const auto stored = bridge.invoke("save_chat_message_cmd", call, std::chrono::minutes(2));
  EXPECT_TRUE(stored) << stored.error();
  EXPECT_TRUE(bridge.finish().success());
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
