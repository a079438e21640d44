// The two program gates as tables: names that pass or not after normalisation, and the argument
// checks (chaining characters, inline-code flags) including attempts to slip past them.
#include <gtest/gtest.h>

#include "tools/mcp_client.h"
#include "tools/os_command_gate.h"

using quorvane::tools::check_os_command;
using quorvane::tools::quoted_argument_list;
using quorvane::tools::validate_mcp_command;

namespace {

struct GateCase {
  std::string command;
  std::vector<std::string> args;
  std::string expected_error;  // empty: allowed
};

// Runs `gate` over every case: allowed cases pass, the others fail with exactly their text.
template <typename Gate>
void expect_gate(const std::vector<GateCase>& cases, Gate gate) {
  for (const GateCase& c : cases) {
    const std::string label = c.command + " " + (c.args.empty() ? "" : c.args.front());
    auto result = gate(c.command, c.args);
    if (c.expected_error.empty()) {
      EXPECT_TRUE(result) << label << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error(), c.expected_error) << label;
    }
  }
}

const std::string kMcpMeta = "Security Violation: Shell metacharacters are forbidden in MCP arguments.";

std::string mcp_refusal(const std::string& command) {
  return "Security Violation: MCP executable '" + command + "' is not in the approved local runtime allowlist.";
}

TEST(McpGate, ProgramNamesAndArguments) {
  const std::vector<GateCase> cases = {
      {"npx", {"-y", "@modelcontextprotocol/server-everything"}, ""},
      {"/opt/homebrew/bin/NPX.exe", {}, ""},
      {"uvx.bat.exe", {}, ""},
      {"uvx.exe.bat", {}, mcp_refusal("uvx.exe.bat")},
      {"node.exe.exe", {}, ""},
      {"NODE.CMD", {}, ""},
      {"uv.exe.cmd", {}, mcp_refusal("uv.exe.cmd")},
      {"quorvane-mcp", {}, ""},
      {"Python3", {}, ""},
      {"./bin/deno/", {}, ""},  // trailing separator: the name is still "deno"
      {"bash", {}, mcp_refusal("bash")},
      {"sh", {}, mcp_refusal("sh")},
      {"curl", {}, mcp_refusal("curl")},
      {"", {}, mcp_refusal("")},
      {"/usr/bin/", {}, mcp_refusal("/usr/bin/")},
      {"node/..", {}, mcp_refusal("node/..")},
      {"C:\\tools\\node.exe", {}, mcp_refusal("C:\\tools\\node.exe")},  // tested whole: "\" does not separate
      {"nodejs", {}, mcp_refusal("nodejs")},
      {"node", {"a;b"}, kMcpMeta},
      {"node", {"ok", "x|y"}, kMcpMeta},
      {"node", {"a&&b"}, kMcpMeta},
      {"node", {"`id`"}, kMcpMeta},
      {"node", {"$(x)", "<in", ">out", "\"quoted\"", "two words", "line\nbreak"}, ""},
      {"bash", {"a;b"}, mcp_refusal("bash")},  // the name is tested first
  };
  expect_gate(cases, validate_mcp_command);
}

const std::string kChaining = "Security Violation: Command chaining characters detected in argument payload.";

std::string not_authorized(const std::string& command) {
  return "Security Violation: Executable '" + command + "' is not authorized under God Mode policy.";
}

std::string inline_flag(const std::string& flag) {
  return "Security Violation: Inline interpreter flag '" + flag + "' is forbidden under God Mode policy.";
}

TEST(OsCommandGate, AllowListAfterNormalisation) {
  const std::vector<GateCase> cases = {
      {"LS", {}, ""},
      {"/usr/bin/git", {"status"}, ""},
      {"git.exe", {}, ""},
      {"GIT.EXE.exe", {}, ""},
      {"git.cmd", {}, not_authorized("git.cmd")},  // only ".exe" is removed here
      {"python3.bat", {}, not_authorized("python3.bat")},
      {"dir", {}, ""},
      {"cmd", {}, ""},
      {"PowerShell", {}, ""},
      {"", {}, not_authorized("")},
      {"bash", {}, not_authorized("bash")},
      {"sh", {}, not_authorized("sh")},
      {"curl", {}, not_authorized("curl")},
      {"rm", {"-rf", "/"}, not_authorized("rm")},
      {"uv", {}, not_authorized("uv")},         // an MCP runtime, not a God Mode program
      {"/tmp/git/", {}, ""},                     // trailing separator: the name is "git"
      {"./evil/ls", {}, ""},                     // a path is allowed by its name; it is started as given
  };
  expect_gate(cases, check_os_command);
}

TEST(OsCommandGate, ArgumentBypassAttempts) {
  const std::vector<GateCase> cases = {
      // chaining characters anywhere in an argument
      {"echo", {"a;b"}, kChaining},
      {"echo", {"status", "a|b"}, kChaining},
      {"echo", {"a|b", "-c"}, kChaining},          // the first offending argument decides
      {"python3", {"-c;x"}, kChaining},            // within one argument the chaining test comes first
      {"git", {"log", "&"}, kChaining},
      {"echo", {"`whoami`"}, kChaining},
      {"echo", {"$(whoami)", "a > b", "a < b", "line\nbreak", "'quoted'"}, ""},
      // inline-code flags, whole and in any letter case
      {"python3", {"-C", "print(1)"}, inline_flag("-C")},
      {"python", {"-c", "print(1)"}, inline_flag("-c")},
      {"node", {"-e", "1"}, inline_flag("-e")},
      {"node", {"--EVAL", "1"}, inline_flag("--EVAL")},
      {"cmd", {"/C", "dir"}, inline_flag("/C")},
      {"powershell", {"-Enc", "ZQBjAGgAbwA="}, inline_flag("-Enc")},
      {"powershell", {"-EncodedCommand", "ZQBjAGgAbwA="}, inline_flag("-EncodedCommand")},
      // the same flags with their value attached
      {"python3", {"-cprint(1)"}, inline_flag("-cprint(1)")},
      {"node", {"--eval=process.exit(3)"}, inline_flag("--eval=process.exit(3)")},
      {"node", {"-eprocess.exit(3)"}, inline_flag("-eprocess.exit(3)")},
      {"powershell", {"-Command", "Get-Date"}, inline_flag("-Command")},
      {"powershell", {"-encodedcommandZQBj"}, inline_flag("-encodedcommandZQBj")},
      // near misses that are not those flags
      {"node", {"--evaluate-later"}, ""},
      {"node", {"--eval-x"}, ""},
      {"ls", {"/code", "/cdrom"}, ""},           // "/c" is only refused whole: these are paths here
      {"python3", {"script.py", "--", "c"}, ""},
      {"git", {"--config-env=x"}, ""},
  };
  expect_gate(cases, check_os_command);
}

TEST(OsCommandGate, ArgumentListAsTheVerificationLineShowsIt) {
  EXPECT_EQ(quoted_argument_list({}), "[]");
  EXPECT_EQ(quoted_argument_list({"status"}), "[\"status\"]");
  EXPECT_EQ(quoted_argument_list({"a b", "say \"hi\"", "back\\slash", "tab\there", "nl\nx", "\x01", "\xC2\x85", "é"}),
            R"(["a b", "say \"hi\"", "back\\slash", "tab\there", "nl\nx", "\u{1}", "\u{85}", "é"])");
}

}  // namespace
