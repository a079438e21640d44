// Bridge commands of this subsystem.
#include "bridge/registration.h"
#include "tools/agent_scheduler.h"
#include "tools/file_edit_guard.h"
#include "tools/mcp_client.h"
#include "tools/os_command_gate.h"
#include "tools/web_search.h"

namespace quorvane::tools {

using Strings = std::vector<std::string>;

// Binds each command name to a captureless handler that unpacks named arguments, calls one tool
// function and turns its outcome into Json or a passed-on error.
void register_commands(bridge::CommandRegistry& registry) {
  registry.bind("list_mcp_tools_cmd", [](const bridge::Arguments& a, bridge::CallContext&) -> Result<Json> {
    // The limits are read inside the handler, so they are fetched again for each call rather than
    // fixed at registration.
    auto tools = list_mcp_tools(a.get<std::string>("command"), a.get<Strings>("args"), mcp_limits_from_settings());
    if (!tools) return fail(tools.error());
    // Starting from an explicit array makes a server without tools answer [] instead of null.
    Json answer = Json::array();
    for (const McpToolSpec& tool : *tools) answer.push_back(to_json(tool));
    return answer;
  });

  registry.bind("call_mcp_tool_cmd", [](const bridge::Arguments& a, bridge::CallContext&) -> Result<Json> {
    auto result = call_mcp_tool(a.get<std::string>("command"), a.get<Strings>("args"), a.get<std::string>("toolName"),
                                a.get<Json>("argumentsJson"), mcp_limits_from_settings());
    if (!result) return fail(result.error());
    return Json(*result);
  });

  registry.bind("execute_os_command", [](const bridge::Arguments& a, bridge::CallContext&) -> Result<Json> {
    auto output = execute_os_command(a.get<std::string>("cmd"), a.get<Strings>("args"), os_command_limits_from_settings());
    if (!output) return fail(output.error());
    return Json(*output);
  });

  registry.bind("edit_system_file", [](const bridge::Arguments& a, bridge::CallContext&) -> Result<Json> {
    // The path goes on exactly as sent, because edit_system_file does the checking and quotes that
    // spelling in its refusals.
    auto written = edit_system_file(a.get<std::string>("path"), a.get<std::string>("content"));
    if (!written) return fail(written.error());
    // Success carries no value, so the caller gets null.
    return Json(nullptr);
  });

  registry.bind("web_search_cmd", [](const bridge::Arguments& a, bridge::CallContext&) -> Result<Json> {
    Json answer = Json::array();
    // This search has no error result to pass on; no hits simply give an empty array. Only
    // searxngUrl may be absent.
    for (const WebSearchResult& hit : run_local_web_search(a.get<std::string>("query"), a.optional<std::string>("searxngUrl"))) {
      answer.push_back(to_json(hit));
    }
    return answer;
  });

  registry.bind("schedule_agent", [](const bridge::Arguments& a, bridge::CallContext&) -> Result<Json> {
    return Json(schedule_agent(a.get<std::string>("name"), a.get<std::string>("schedule")));
  });
}

}  // namespace quorvane::tools
