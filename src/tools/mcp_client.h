#pragma once
// Model Context Protocol client over standard input and output. No connection stays open: every
// request starts the server program afresh, writes the initialize request, the initialized
// notification and one tool request, closes the server's input and waits for the reply with id 2,
// then kills the server's whole process group and reaps it.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/process.h"
#include "common/result.h"

namespace quorvane::tools {

struct McpToolSpec {
  std::string name;
  std::string description;
};

Json to_json(const McpToolSpec& tool);

struct McpExchangeLimits {
  // Counted from the first request byte written, so a server that never reads its input cannot hold
  // the call longer either.
  std::chrono::seconds reply_limit{15};
  // A reply line longer than this is skipped like an unreadable one (bounds memory against a server
  // that writes without ever ending a line).
  size_t max_line_bytes = 64 * 1024 * 1024;
  TimeSource clock;  // what the reply limit reads; empty: the steady clock
};

// The limits with the reply limit from the settings (a value that is not a whole number above 0 keeps
// the default).
McpExchangeLimits mcp_limits_from_settings();

// The gate every server program passes before it is started: the program name (final component,
// lower-cased, ".exe", ".cmd", ".bat" removed) must be an allowed runtime and no argument may hold a
// character that chains shell commands.
Result<void> validate_mcp_command(std::string_view command, const std::vector<std::string>& args);

// The server's tools/list answer. A server that exits without answering, or answers with an error,
// yields an empty list.
Result<std::vector<McpToolSpec>> list_mcp_tools(const std::string& command, const std::vector<std::string>& args,
                                                const McpExchangeLimits& limits = {});

// The tool's result as indented JSON text (keys in byte order), or "MCP error: ..." for an error reply.
Result<std::string> call_mcp_tool(const std::string& command, const std::vector<std::string>& args,
                                  const std::string& tool_name, const Json& arguments,
                                  const McpExchangeLimits& limits = {});

}  // namespace quorvane::tools
