// The MCP exchange against our scripted server: the exact request lines, the reply rules, and hostile
// servers (no reply, wrong ids, invalid and huge lines, children that hold the output open, a server
// that never reads). No server process outlives its request.
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "test_processes.h"
#include "tools/mcp_client.h"

using namespace std::chrono_literals;
using quorvane::Json;
using quorvane::testing::TempDir;
using quorvane::tools::call_mcp_tool;
using quorvane::tools::list_mcp_tools;
using quorvane::tools::McpExchangeLimits;
using quorvane::tools::McpToolSpec;

namespace {

const std::string kServer = std::string(QUORVANE_SOURCE_DIR) + "/tests/fakes/fake_mcp_server.mjs";
const McpExchangeLimits kShort{.reply_limit = 1s};
// For servers that answer: node can take longer than the product's 15 s to start on a busy machine.
const McpExchangeLimits kPatient{.reply_limit = 45s};

// Hanging servers must get far enough to record their pids however long node takes to start on a busy
// machine: the limit's clock stands still until `ready` holds a pid, then jumps past the limit.
McpExchangeLimits hang_limits(const std::filesystem::path& ready) {
  return {.reply_limit = 3s, .clock = quorvane::testing::clock_striking_when([ready] {
            return quorvane::testing::file_written(ready);
          })};
}

std::vector<std::string> server(const std::string& mode, const std::string& value = "") {
  std::vector<std::string> args{kServer, mode};
  if (!value.empty()) args.push_back(value);
  return args;
}

std::string read_file(const std::filesystem::path& path) { return quorvane::testing::read_whole_file(path); }

void expect_gone(const std::filesystem::path& pid_file) {
  const std::string text = read_file(pid_file);
  ASSERT_FALSE(text.empty()) << pid_file;
  EXPECT_TRUE(quorvane::testing::process_gone(std::stoi(text))) << pid_file;
}

std::vector<std::string> names(const std::vector<McpToolSpec>& tools) {
  std::vector<std::string> result;
  for (const auto& tool : tools) result.push_back(tool.name + "|" + tool.description);
  return result;
}

TEST(McpClient, RequestLinesAreExact) {
  TempDir dir;
  const auto record = dir.path() / "list.txt";
  ASSERT_TRUE(list_mcp_tools("node", server("record", record.string()), kPatient));
  EXPECT_EQ(read_file(record),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},\"clientInfo\":"
            "{\"name\":\"quorvane-desktop\",\"version\":\"1.0.0\"},\"protocolVersion\":\"2024-11-05\"}}\n"
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/list\",\"params\":{}}\n");

  const auto call_record = dir.path() / "call.txt";
  ASSERT_TRUE(call_mcp_tool("node", server("record", call_record.string()), "echo", Json{{"text", "hi"}}, kPatient));
  EXPECT_TRUE(read_file(call_record)
                  .ends_with("{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":"
                             "{\"text\":\"hi\"},\"name\":\"echo\"}}\n"));

  // Keys in byte order at every depth; arrays keep their order; text is not escaped beyond JSON's needs.
  const auto nested_record = dir.path() / "nested.txt";
  const Json nested = quorvane::parse_json(R"({"b":{"z":1,"a":[{"y":"é","x":null}]},"B":true,"a":[3,1]})").value();
  ASSERT_TRUE(call_mcp_tool("node", server("record", nested_record.string()), "t", nested, kPatient));
  EXPECT_TRUE(read_file(nested_record)
                  .ends_with(R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":)"
                             R"({"B":true,"a":[3,1],"b":{"a":[{"x":null,"y":"é"}],"z":1}},"name":"t"}})"
                             "\n"));
}

TEST(McpClient, ToolListAndCallResult) {
  auto tools = list_mcp_tools("node", server("normal"), kPatient);
  ASSERT_TRUE(tools) << tools.error();
  EXPECT_EQ(names(*tools), (std::vector<std::string>{"echo|Echoes back the input", "unnamed|a tool without a name",
                                                     "unnamed|"}));
  EXPECT_EQ(quorvane::tools::to_json((*tools)[0]).dump(), R"({"name":"echo","description":"Echoes back the input"})");

  auto result = call_mcp_tool("node", server("normal"), "echo", Json{{"z", 1}, {"a", Json::array()}}, kPatient);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result,
            "{\n"
            "  \"content\": [\n"
            "    {\n"
            "      \"text\": \"ok\",\n"
            "      \"type\": \"text\"\n"
            "    }\n"
            "  ],\n"
            "  \"structuredContent\": {\n"
            "    \"alpha\": [],\n"
            "    \"arguments\": {\n"
            "      \"a\": [],\n"
            "      \"z\": 1\n"
            "    },\n"
            "    \"name\": \"echo\",\n"
            "    \"zeta\": {}\n"
            "  }\n"
            "}");
}

TEST(McpClient, ReplyReadingRules) {
  struct Case {
    std::string mode;
    std::string value;
    size_t tools;  // listed by the exchange
  };
  const std::vector<Case> cases = {
      {"chatty", "", 3},              // log lines, notifications and the id-1 reply come first
      {"invalid", "", 3},             // invalid JSON, invalid UTF-8, non-objects and blank lines are skipped
      {"crlf", "", 3},
      {"no-newline", "", 3},          // the last line needs no line feed
      {"float-id", "", 0},            // 2.0 is not the integer 2: the output ends without a reply
      {"quiet-exit", "", 0},
      {"error", "", 0},               // a listing never reports the server's error
      {"huge-garbage", "3000000", 3}, // a line over the limit is skipped like an unreadable one
  };
  for (const Case& c : cases) {
    auto tools = list_mcp_tools("node", server(c.mode, c.value), {.reply_limit = kPatient.reply_limit, .max_line_bytes = 1'000'000});
    ASSERT_TRUE(tools) << c.mode << ": " << tools.error();
    EXPECT_EQ(tools->size(), c.tools) << c.mode;
  }

  // Within the limit a long line is read whole.
  auto huge = list_mcp_tools("node", server("huge-reply", "5000000"), kPatient);
  ASSERT_TRUE(huge) << huge.error();
  ASSERT_EQ(huge->size(), 3u);
  EXPECT_EQ((*huge)[0].description.size(), 5'000'000u);
}

TEST(McpClient, CallFailures) {
  auto error = call_mcp_tool("node", server("error"), "nope", Json::object(), kPatient);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error(), R"(MCP error: {"code":-32602,"data":null,"message":"Unknown tool"})");

  auto both = call_mcp_tool("node", server("error-and-result"), "echo", Json::object(), kPatient);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "MCP error: null");

  auto closed = call_mcp_tool("node", server("quiet-exit"), "echo", Json::object(), kPatient);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "MCP server closed without returning a tools/call result");

  auto wrong_id = call_mcp_tool("node", server("string-id"), "echo", Json::object(), kShort);
  ASSERT_FALSE(wrong_id);
  EXPECT_EQ(wrong_id.error(), "MCP tool 'echo' on 'node' timed out after 1s.");
}

TEST(McpClient, StartFailuresAndRefusals) {
  auto missing = list_mcp_tools("/nonexistent/node", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to spawn MCP server '/nonexistent/node': No such file or directory (os error 2)");

  auto nul = list_mcp_tools("node", {kServer + std::string(1, '\0') + "x", "normal"});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "Failed to spawn MCP server 'node': Invalid argument (os error 22)");

  auto not_allowed = call_mcp_tool("bash", {"-c", "echo"}, "t", Json::object());
  ASSERT_FALSE(not_allowed);
  EXPECT_EQ(not_allowed.error(),
            "Security Violation: MCP executable 'bash' is not in the approved local runtime allowlist.");

  auto chained = list_mcp_tools("node", {kServer, "normal;rm"});
  ASSERT_FALSE(chained);
  EXPECT_EQ(chained.error(), "Security Violation: Shell metacharacters are forbidden in MCP arguments.");
}

TEST(McpClient, HangingServersAreKilledWithTheirChildren) {
  TempDir dir;
  const auto silent = dir.path() / "silent";
  auto timed_out = list_mcp_tools("node", server("silent", silent.string()), hang_limits(silent.string() + ".server"));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "MCP server 'node' timed out after 3s.");
  expect_gone(silent.string() + ".server");

  const auto hang = dir.path() / "hang";
  auto forked = list_mcp_tools("node", server("fork-and-hang", hang.string()), hang_limits(hang));
  ASSERT_FALSE(forked);
  EXPECT_EQ(forked.error(), "MCP server 'node' timed out after 3s.");
  expect_gone(hang.string() + ".server");
  expect_gone(hang);

  // The server never reads: a request larger than the pipe cannot be written, and the limit still holds.
  const auto stuck = dir.path() / "stuck";
  auto unread = call_mcp_tool("node", server("no-read", stuck.string()), "echo",
                              Json{{"blob", std::string(2'000'000, 'b')}}, hang_limits(stuck.string() + ".server"));
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), "MCP tool 'echo' on 'node' timed out after 3s.");
  expect_gone(stuck.string() + ".server");
}

TEST(McpClient, ExitedServerWhoseChildHoldsTheOutputEndsTheExchange) {
  TempDir dir;
  const auto child = dir.path() / "child";
  // Whether the request lines still reach the pipe before the server is gone is a race; either way the
  // exchange ends without waiting for the limit and the child is killed with the group.
  auto result = list_mcp_tools("node", server("fork-and-exit", child.string()), kPatient);
  if (result) {
    EXPECT_TRUE(result->empty());
  } else {
    EXPECT_EQ(result.error(), "Broken pipe (os error 32)");
  }
  expect_gone(child);
}

}  // namespace
