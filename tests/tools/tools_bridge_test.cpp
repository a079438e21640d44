// Every command of this subsystem through the real quorvane-bridge process: the answers as the page
// receives them (JSON field order included), the error texts, and the diagnostic lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "search_services.h"
#include "test_processes.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

using quorvane::Json;
using quorvane::testing::BridgeSession;
using quorvane::testing::FakeReply;
using quorvane::testing::kPatientMcpReplies;
using quorvane::testing::SearchServices;
using quorvane::testing::TempDir;
using quorvane::testing::TempHome;
using quorvane::testing::read_whole_file;
namespace formats = quorvane::testing::formats;

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const std::string kFakeServer = std::string(QUORVANE_SOURCE_DIR) + "/tests/fakes/fake_mcp_server.mjs";

// Compares whole lines, so a diagnostic with one more word or space does not count as found.
bool has_line(BridgeSession& bridge, const std::string& line) {
  const auto lines = bridge.other_lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ToolsBridge, ScheduleAndProgramRuns) {
  TempHome home;
  TempDir dir;
  const auto sleeper = dir.path() / "sleep.py";
  // signal.pause() blocks until a signal arrives, so only the time limit ends this run. The
  // temporary stream closes at the end of the statement, which puts the script on disk before the
  // bridge starts it.
  std::ofstream(sleeper) << "import signal\nsignal.pause()\n";
  // The limit applies to every command of this session, so echo, ls and git below also run under 4
  // s.
  BridgeSession bridge(Environment{{"QUORVANE_OS_COMMAND_TIME_LIMIT_SECS", "4"}});

  auto scheduled = bridge.invoke("schedule_agent", {{"name", "Digest"}, {"prompt", "unused"}, {"schedule", "daily"}});
  ASSERT_TRUE(scheduled) << scheduled.error();
  EXPECT_EQ(*scheduled, "Successfully scheduled Digest for daily");
  EXPECT_TRUE(has_line(bridge, "OS Cron Scheduler: Scheduling agent 'Digest' with schedule 'daily'"));

  auto echoed = bridge.invoke("execute_os_command", {{"cmd", "echo"}, {"args", {"hi"}}});
  ASSERT_TRUE(echoed) << echoed.error();
  // The answer is the program's output as it came, including the newline that echo adds.
  EXPECT_EQ(*echoed, "hi\n");
  EXPECT_TRUE(has_line(bridge, "GOD MODE: Verifying command execution request 'echo' with args [\"hi\"]"));

  // Inline code in any spelling is refused; flags of programs that run no code are not.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
      {{"python3", "-C", "print(1)"}, "Security Violation: Inline interpreter flag '-C' is forbidden under God Mode policy."},
      {{"python3", "-Ic", "print(1)"}, "Security Violation: Inline interpreter flag '-Ic' is forbidden under God Mode policy."},
      {{"node", "-pe", "1"}, "Security Violation: Inline interpreter flag '-pe' is forbidden under God Mode policy."},
      {{"npm", "exec", "--call=id"},
       "Security Violation: 'exec' would run code given on the command line, which is forbidden under God Mode policy."},
  };
  // The first word is the program and the rest become its arguments. Each refusal repeats the flag
  // in the spelling it was given ('-Ic', not '-c'), except for npm, where the subcommand 'exec' is
  // named instead of '--call=id'.
  for (const auto& [command, refusal] : refusals) {
    auto refused = bridge.invoke("execute_os_command",
                                 {{"cmd", command[0]}, {"args", std::vector<std::string>(command.begin() + 1, command.end())}});
    // The assertion has to come before error(), which only a failed answer can supply.
    ASSERT_FALSE(refused) << command[1];
    EXPECT_EQ(refused.error(), refusal);
  }
  // For node, -e would introduce inline code; for ls it is just an unknown option. The failure
  // therefore has to come from ls, with its message placed after "Error: ". Only the start is
  // compared because ls adds further text.
  auto listing = bridge.invoke("execute_os_command", {{"cmd", "ls"}, {"args", {"-e"}}});
  ASSERT_FALSE(listing);
  EXPECT_TRUE(listing.error().starts_with("Error: ls: invalid option")) << listing.error();  // ls itself answered
  // -C is the flag refused for python3 above, while git takes it as the directory to work in. The
  // fresh folder holds no repository, so git's own complaint shows that the command really ran.
  auto status = bridge.invoke("execute_os_command", {{"cmd", "git"}, {"args", {"-C", dir.path().string(), "status"}}});
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Error: fatal: not a git repository")) << status.error();

  // The time limit is a setting: the sleeper is killed after 4 s and reported as a failed run that says
  // why. It prints nothing, so the answer is the same whether or not a busy machine had started Python
  // by then (output kept from before the limit is the runner's test).
  auto slept = bridge.invoke("execute_os_command", {{"cmd", "python3"}, {"args", {sleeper.string()}}});
  ASSERT_FALSE(slept);
  // The notice stands where the error output would be, and the empty part after "Stdout: " shows
  // that nothing was printed.
  EXPECT_EQ(slept.error(), "Error: [Stopped after the time limit of 4 s, with everything it had started.]\n\nStdout: ");

  // Output over the cap (a setting) is cut, and the answer says so.
  BridgeSession capped(Environment{{"QUORVANE_OS_COMMAND_MAX_OUTPUT_BYTES", "8"}});
  auto loud = capped.invoke("execute_os_command", {{"cmd", "echo"}, {"args", {"0123456789abcdef"}}});
  ASSERT_TRUE(loud) << loud.error();
  // echo writes 17 bytes, 16 characters and a newline. The cap keeps the first 8, "01234567", so
  // echo's newline is lost as well and the line break before the notice is not part of the kept
  // output.
  EXPECT_EQ(*loud, "01234567\n[Output cut after the first 8 bytes of each stream.]\n");

  // Arguments are checked before any run: even echo, which needs none, is refused when the args
  // key is absent.
  auto missing = bridge.invoke("execute_os_command", {{"cmd", "echo"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `args` for command `execute_os_command`: command execute_os_command missing required key args");
  EXPECT_TRUE(bridge.finish().success());
}

TEST(ToolsBridge, FileEdit) {
  TempHome home;
  std::filesystem::create_directories(home.path() / "Documents");
  // canonical() resolves symbolic links and throws on a missing path, so the folder is created
  // first. Using the resolved form keeps the paths sent and the paths expected in the messages
  // identical.
  const auto documents = std::filesystem::canonical(home.path() / "Documents");
  BridgeSession bridge;

  auto written = bridge.invoke("edit_system_file", {{"path", (documents / "notes.txt").string()}, {"content", "é\n"}});
  ASSERT_TRUE(written) << written.error();
  // A successful edit has nothing to report and answers JSON null.
  EXPECT_EQ(*written, nullptr);
  std::ifstream in(documents / "notes.txt");
  // The two UTF-8 bytes of é and the newline must reach the file unchanged after their trip
  // through JSON.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "é\n");
  EXPECT_TRUE(has_line(bridge, "GOD MODE: Editing file at '" + (documents / "notes.txt").string() + "'"));

  auto refused = bridge.invoke("edit_system_file", {{"path", "/tmp/x.txt"}, {"content", "x"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Security Violation: '/tmp/x.txt' is outside approved local workspace roots (Documents, Desktop, "
            "Downloads, Projects, or Quorvane data dir).");

  // The application's own files are refused like other sensitive targets, and so is any executable.
  ASSERT_TRUE(bridge.invoke("add_task_cmd", {{"text", "the store exists"}}));
  // The data folder must exist by now, or canonical() would throw.
  const auto data_dir = std::filesystem::canonical(home.data_dir());
  std::filesystem::create_directories(data_dir / "bin");
  std::filesystem::create_directories(data_dir / "webview");
  std::ofstream(data_dir / "bin" / "llama-server") << "#!/bin/sh\n";
  // owner_all includes the execute bit.
  std::filesystem::permissions(data_dir / "bin" / "llama-server", std::filesystem::perms::owner_all);
  std::ofstream(documents / "tool") << "#!/bin/sh\n";
  // This folder accepted notes.txt a moment ago, so what sets "tool" apart is being executable,
  // not where it lies.
  std::filesystem::permissions(documents / "tool", std::filesystem::perms::owner_all);
  // The list mixes files made above with names this test does not create, such as bin/new-engine
  // and webview/Cookies. A refusal must therefore follow from the path alone where there is no
  // file to inspect.
  for (const auto& target : {data_dir / "quorvane_local.db", data_dir / "quorvane_local.db-wal",
                             data_dir / "quorvane_memory.json", data_dir / "node_identity.key",
                             data_dir / "bin" / "llama-server", data_dir / "bin" / "new-engine", documents / "tool",
                             data_dir / "webview" / "Cookies", data_dir / "known_peers.json"}) {
    auto own = bridge.invoke("edit_system_file", {{"path", target.string()}, {"content", "x"}});
    ASSERT_FALSE(own) << target;
    EXPECT_EQ(own.error(), "Security Violation: Modification of sensitive or executable path '" + target.string() +
                               "' is forbidden.");
  }
  // The refusal must come before the file is opened for writing, since opening could already have
  // emptied it.
  EXPECT_EQ(read_whole_file(documents / "tool"), "#!/bin/sh\n");
  EXPECT_TRUE(bridge.invoke("fetch_tasks"));  // the store is untouched
  // An ordinary note in the same data folder is accepted, so the folder as a whole is not closed
  // to edits.
  ASSERT_TRUE(bridge.invoke("edit_system_file", {{"path", (data_dir / "notes.md").string()}, {"content", "ok"}}));

  const auto lines = bridge.other_lines();
  // Only accepted edits are announced: notes.txt and notes.md give the two lines, while the ten
  // refusals, /tmp/x.txt and the nine targets above, add none.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("GOD MODE"); }),
            2);
}

TEST(ToolsBridge, EveryFileTheApplicationWroteInItsDataFolderIsRefused) {
  // Whatever the commands leave in the data folder (store, journal, key, settings) belongs to the
  // application: the file edit must refuse each one and leave it as it was.
  TempHome home;
  BridgeSession bridge;
  // A failed ASSERT leaves only the lambda, not the test. The failure is still recorded, and the
  // later commands run all the same.
  const auto ask = [&](const std::string& command, const Json& arguments) {
    auto answer = bridge.invoke(command, arguments);
    ASSERT_TRUE(answer) << command << ": " << answer.error();
  };
  ask("add_task_cmd", {{"text", "a task"}});
  ask("save_local_memory", {{"summary", "a memory"}});
  ask("get_node_identity_cmd", Json::object());
  ask("set_active_model_cmd", {{"modelId", "custom-mine.gguf"}});
  ask("set_model_update_prefs_cmd", {{"autoUpdateWeekly", true}, {"installedVersion", "1.0.0"}, {"lastCheckedEpoch", 7}});
  ask("ingest_document_data", {{"name", "a.txt"}, {"content", "indexed words"}});
  const auto data_dir = std::filesystem::canonical(home.data_dir());

  // All paths are gathered before the first edit, because it is unspecified whether a directory
  // iterator notices entries that appear or vanish during the walk.
  std::vector<std::filesystem::path> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir)) {
    if (entry.is_regular_file()) written.push_back(entry.path());
  }
  // Without this lower bound an empty folder would let the loop below pass without checking a
  // single file.
  ASSERT_GE(written.size(), 5u);  // database, journal, key, two settings files
  for (const auto& file : written) {
    // Read just before the edit, so the comparison covers this one command and not what earlier
    // commands did to the file.
    const std::string before = read_whole_file(file);
    auto edited = bridge.invoke("edit_system_file", {{"path", file.string()}, {"content", "x"}});
    // An accepted edit has no error text to compare, so it is recorded as a failure and the loop
    // moves on. One run then names every file that could be written.
    if (edited) {
      ADD_FAILURE() << file << " was written";
      continue;
    }
    EXPECT_EQ(edited.error(),
              "Security Violation: Modification of sensitive or executable path '" + file.string() + "' is forbidden.");
    EXPECT_EQ(read_whole_file(file), before) << file;
  }
  EXPECT_TRUE(bridge.finish().success());
}

TEST(ToolsBridge, WebSearch) {
  TempHome home;
  // Must outlive the bridge's requests, since it holds the servers that answer them. The SearXNG
  // address is not among its settings: it travels with each request and is null here.
  SearchServices services;
  services.instant.answer("/", FakeReply{.body = formats::instant_answer("Heading", "Abstract text.", "https://a.example",
                                                                         {})});
  services.news.answer("/news/search", FakeReply{.body = formats::news_rss("q", {{"Story", "https://n.example", "", ""}})});
  services.wiki.answer("/w/api.php", FakeReply{.body = formats::wikipedia_search({formats::wikipedia_hit("Q", "<b>Q</b> article")})});
  BridgeSession bridge(services.settings());

  auto results = bridge.invoke("web_search_cmd", {{"query", "q"}, {"searxngUrl", nullptr}});
  ASSERT_TRUE(results) << results.error();
  // Comparing the dumped text also fixes the field order. The story has no description, so its
  // title serves as the snippet, and the tags around Q are stripped.
  EXPECT_EQ(results->dump(),
            R"([{"title":"Heading","url":"https://a.example","snippet":"Abstract text.","engine":"DuckDuckGo"},)"
            R"({"title":"Story","url":"https://n.example","snippet":"Story","engine":"Live Web News"},)"
            R"({"title":"Q","url":")" + services.wiki.base_url() +
                R"(/wiki/Q","snippet":"Q article","engine":"Wikipedia"}])");
  // One instant result is too few to stop, so the news is asked; two results are still fewer than
  // three, so the encyclopedia follows.
  EXPECT_EQ(services.log->lines(),
            (std::vector<std::string>{"instant /?q=q&format=json&no_html=1&skip_disambig=1",
                                      "news /news/search?q=q&format=rss",
                                      "wiki /w/api.php?action=query&list=search&srsearch=q&srlimit=3&format=json"}));

  // Every source failing is an empty answer, never an error.
  BridgeSession nowhere(Environment{{"QUORVANE_INSTANT_ANSWER_URL", "http://127.0.0.1:1"},
                                    {"QUORVANE_NEWS_SEARCH_URL", "http://127.0.0.1:1"},
                                    {"QUORVANE_ENCYCLOPEDIA_URL", "http://127.0.0.1:1"}});
  // Here searxngUrl is left out altogether, which has to work just like the null sent above.
  auto empty = nowhere.invoke("web_search_cmd", {{"query", "anything"}});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, Json::array());
}

TEST(ToolsBridge, McpCommands) {
  TempHome home;
  BridgeSession bridge(Environment{kPatientMcpReplies});
  // The word after the script path selects how the fake server behaves; the tests below use other
  // modes in the same place.
  auto tools = bridge.invoke("list_mcp_tools_cmd", {{"command", "node"}, {"args", {kFakeServer, "normal"}}});
  ASSERT_TRUE(tools) << tools.error();
  // Both tools called "unnamed" are kept as separate entries, and the last has an empty
  // description, not null.
  EXPECT_EQ(tools->dump(),
            R"([{"name":"echo","description":"Echoes back the input"},)"
            R"({"name":"unnamed","description":"a tool without a name"},{"name":"unnamed","description":""}])");

  auto called = bridge.invoke("call_mcp_tool_cmd", {{"command", "node"},
                                                    {"args", {kFakeServer, "error"}},
                                                    {"toolName", "echo"},
                                                    {"argumentsJson", Json::object()}});
  ASSERT_FALSE(called);
  // The server's error object is passed on as JSON after the prefix. -32602 is the JSON-RPC code
  // for invalid parameters.
  EXPECT_EQ(called.error(), R"(MCP error: {"code":-32602,"data":null,"message":"Unknown tool"})");

  // The refusal names the executable, so it is decided from the command and not from anything a
  // server replied.
  auto refused = bridge.invoke("list_mcp_tools_cmd", {{"command", "sh"}, {"args", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Security Violation: MCP executable 'sh' is not in the approved local runtime allowlist.");
}

TEST(ToolsBridge, McpReplyNestedTooDeeplyIsAClearError) {
  TempHome home;
  BridgeSession bridge(Environment{kPatientMcpReplies});
  // Both commands get the same arguments. Listing has no use for toolName and argumentsJson, and
  // the expected answer shows that the extra keys do not make it fail.
  for (const char* command : {"list_mcp_tools_cmd", "call_mcp_tool_cmd"}) {
    auto answer = bridge.invoke(command, {{"command", "node"},
                                          {"args", {kFakeServer, "deep", "200000"}},
                                          {"toolName", "echo"},
                                          {"argumentsJson", Json::object()}});
    ASSERT_FALSE(answer) << command;
    // Very deep nesting can exhaust the stack of a recursive parser and end the process. A fixed
    // limit of 512 turns that into an ordinary error, and the bridge can go on to the next
    // command.
    EXPECT_EQ(answer.error(), "MCP server 'node' sent JSON nested deeper than 512 levels.");
  }
  EXPECT_TRUE(bridge.invoke("fetch_tasks"));  // still serving
}

TEST(ToolsBridge, McpServerThatNeverAnswersTimesOutAfterFifteenSeconds) {
  TempHome home;
  TempDir dir;
  // No reply limit is set for this session, so the built-in 15 s applies and the test takes at
  // least that long.
  BridgeSession bridge;
  const auto pid_file = dir.path() / "silent";
  auto listed = bridge.invoke("list_mcp_tools_cmd", {{"command", "node"}, {"args", {kFakeServer, "silent", pid_file}}});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "MCP server 'node' timed out after 15s.");
  // The fake server leaves its process id in a file named after the argument plus ".server".
  std::ifstream in(pid_file.string() + ".server");
  pid_t pid = 0;
  in >> pid;
  // This check must come before kill(): if the file could not be read pid is 0, and kill(0, 0)
  // would address the test's own process group and succeed.
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that nobody
  // waited for still exists as a zombie, so a failure here means it was reaped too.
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

TEST(ToolsBridge, McpReplyLimitComesFromTheSettings) {
  TempHome home;
  TempDir dir;
  // The limit covers both commands below, each of which waits it out in full.
  BridgeSession bridge(Environment{{"QUORVANE_MCP_REPLY_LIMIT_SECS", "1"}});
  const Json silent = {kFakeServer, "silent", (dir.path() / "silent").string()};
  auto listed = bridge.invoke("list_mcp_tools_cmd", {{"command", "node"}, {"args", silent}});
  ASSERT_FALSE(listed);
  // The number in the text follows the setting, 1s here against 15s without it.
  EXPECT_EQ(listed.error(), "MCP server 'node' timed out after 1s.");
  auto called = bridge.invoke("call_mcp_tool_cmd", {{"command", "node"},
                                                    {"args", silent},
                                                    {"toolName", "echo"},
                                                    {"argumentsJson", Json::object()}});
  ASSERT_FALSE(called);
  // A timed-out call names the tool as well as the server, unlike a timed-out listing.
  EXPECT_EQ(called.error(), "MCP tool 'echo' on 'node' timed out after 1s.");
}

}  // namespace
