// Real MCP servers from npm (the pinned reference servers in tests/interop/mcp) listed and called
// through the bridge commands, one fresh server process per request.
#include <gtest/gtest.h>

#include <fstream>

#include "support/bridge_session.h"
#include "support/temp_home.h"

using quorvane::Json;
using quorvane::testing::BridgeSession;
using quorvane::testing::kPatientMcpReplies;
using quorvane::testing::TempDir;
using quorvane::testing::TempHome;

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Turns a short server name into the script node runs: "memory" gives
// ".../server-memory/dist/index.js" under the source tree. It only builds the path and does not
// check that the file exists.
std::string server_entry(const std::string& name) {
  return std::string(QUORVANE_SOURCE_DIR) + "/tests/interop/mcp/node_modules/@modelcontextprotocol/server-" + name +
         "/dist/index.js";
}

class McpInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // One server stands for the whole install: if its script is there but another's is not, that
    // other test fails instead of being skipped. A skip in SetUp also keeps the test body from
    // running.
    if (!std::filesystem::exists(server_entry("everything"))) {
      GTEST_SKIP() << "reference MCP servers not installed (npm ci in tests/interop/mcp)";
    }
  }
  std::vector<std::string> tool_names(const Json& tools) {
    std::vector<std::string> names;
    for (const Json& tool : tools) names.push_back(tool["name"].get<std::string>());
    return names;
  }
  // Built with the fixture, so it exists before a test body opens its bridge session and is
  // destroyed after that session has ended.
  TempHome home;
};

TEST_F(McpInterop, Everything) {
  BridgeSession bridge(Environment{kPatientMcpReplies});
  const Json args = {server_entry("everything")};
  auto tools = bridge.invoke("list_mcp_tools_cmd", {{"command", "node"}, {"args", args}});
  ASSERT_TRUE(tools) << tools.error();
  const auto names = tool_names(*tools);
  // Must be fatal: the description check in the loop below runs only for a tool named "echo" and
  // would silently check nothing without one.
  ASSERT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  for (const Json& tool : *tools) {
    if (tool["name"] == "echo") {
      EXPECT_EQ(tool["description"], "Echoes back the input string");
    }
    // Exactly name and description: whatever else the server tells about a tool, such as its input
    // schema, must not reach the caller.
    EXPECT_EQ(tool.size(), 2u);
  }

  // The nested braces matter: {{"message", "hello"}} becomes the object {"message":"hello"}, while
  // {"message", "hello"} would be an array of two strings.
  auto echoed = bridge.invoke("call_mcp_tool_cmd", {{"command", "node"},
                                                    {"args", args},
                                                    {"toolName", "echo"},
                                                    {"argumentsJson", {{"message", "hello"}}}});
  ASSERT_TRUE(echoed) << echoed.error();
  // The command answers one string of indented JSON, not an object, so spacing and key order
  // ("text" before "type") count.
  EXPECT_EQ(*echoed,
            "{\n  \"content\": [\n    {\n      \"text\": \"Echo: hello\",\n      \"type\": \"text\"\n    }\n  ]\n}");

  // A tool the server does not have: the server's own error reply.
  auto unknown = bridge.invoke("call_mcp_tool_cmd", {{"command", "node"},
                                                     {"args", args},
                                                     {"toolName", "no_such_tool"},
                                                     {"argumentsJson", Json::object()}});
  // A server may report an unknown tool inside an ordinary result or as a protocol error, and both
  // pass. A timeout or a failed start does not, as those texts do not begin with "MCP error: {".
  if (unknown) {
    EXPECT_NE(unknown->get<std::string>().find("no_such_tool"), std::string::npos) << *unknown;
  } else {
    EXPECT_TRUE(unknown.error().starts_with("MCP error: {")) << unknown.error();
  }
}

TEST_F(McpInterop, FilesystemReadsInsideItsAllowedFolder) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // server starts.
  std::ofstream(dir.path() / "hello.txt") << "hello from disk";
  BridgeSession bridge(Environment{kPatientMcpReplies});
  // Symbolic links are resolved here and in the requested path below, so both spell the folder
  // alike even where the temporary folder is reached through a link.
  const Json args = {server_entry("filesystem"), std::filesystem::canonical(dir.path()).string()};
  auto tools = bridge.invoke("list_mcp_tools_cmd", {{"command", "node"}, {"args", args}});
  ASSERT_TRUE(tools) << tools.error();
  const auto names = tool_names(*tools);
  for (const char* expected : {"read_text_file", "list_directory", "write_file"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  auto read = bridge.invoke(
      "call_mcp_tool_cmd",
      {{"command", "node"},
       {"args", args},
       {"toolName", "read_text_file"},
       {"argumentsJson", {{"path", (std::filesystem::canonical(dir.path()) / "hello.txt").string()}}}});
  ASSERT_TRUE(read) << read.error();
  // The answer is text and has to be parsed before its fields can be read; value() throws on
  // unreadable JSON, which fails the test.
  const Json result = quorvane::parse_json(read->get<std::string>()).value();
  EXPECT_EQ(result["content"][0]["text"], "hello from disk");
}

TEST_F(McpInterop, MemoryKeepsItsGraphBetweenFreshProcesses) {
  TempDir dir;
  // The graph file is all the two server processes below share, so its path goes into the
  // session's environment, where both calls get the same one.
  BridgeSession bridge(Environment{{"MEMORY_FILE_PATH", (dir.path() / "memory.jsonl").string()}, kPatientMcpReplies});
  const Json args = {server_entry("memory")};
  const Json ada = {{"name", "Ada"}, {"entityType", "person"}, {"observations", {"wrote the first program"}}};
  auto created = bridge.invoke("call_mcp_tool_cmd", {{"command", "node"},
                                                     {"args", args},
                                                     {"toolName", "create_entities"},
                                                     {"argumentsJson", {{"entities", Json::array({ada})}}}});
  ASSERT_TRUE(created) << created.error();

  // A new process with an empty memory of its own: it can return the entity only if the first one
  // wrote it to the file.
  auto graph = bridge.invoke("call_mcp_tool_cmd", {{"command", "node"},
                                                   {"args", args},
                                                   {"toolName", "read_graph"},
                                                   {"argumentsJson", Json::object()}});
  ASSERT_TRUE(graph) << graph.error();
  const Json result = quorvane::parse_json(graph->get<std::string>()).value();
  // Stops here if the key is missing, because indexing a const Json with an absent key is not a
  // checked access.
  ASSERT_TRUE(result.contains("structuredContent")) << graph->get<std::string>();
  EXPECT_EQ(result["structuredContent"]["entities"][0]["name"], "Ada");
}

}  // namespace
