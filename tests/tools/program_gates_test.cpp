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

std::string runs_code(const std::string& argument) {
  return "Security Violation: '" + argument + "' would run code given on the command line, which is forbidden under God "
         "Mode policy.";
}

TEST(OsCommandGate, ArgumentBypassAttempts) {
  const std::vector<GateCase> cases = {
      // chaining characters anywhere in an argument
      {"echo", {"a;b"}, kChaining},
      {"echo", {"status", "a|b"}, kChaining},
      {"python3", {"a|b", "-c"}, kChaining},        // the first offending argument decides
      {"python3", {"-c;x"}, kChaining},            // within one argument the chaining test comes first
      {"git", {"log", "&"}, kChaining},
      {"echo", {"`whoami`"}, kChaining},
      {"echo", {"$(whoami)", "a > b", "a < b", "line\nbreak", "'quoted'"}, ""},
      // the interpreters' whole-argument flags, in any letter case, wherever they stand
      {"python3", {"-C", "print(1)"}, inline_flag("-C")},
      {"python", {"-c", "print(1)"}, inline_flag("-c")},
      {"python3", {"script.py", "-c", "x"}, inline_flag("-c")},
      {"node", {"-e", "1"}, inline_flag("-e")},
      {"node", {"--EVAL", "1"}, inline_flag("--EVAL")},
      {"cmd", {"/C", "dir"}, inline_flag("/C")},
      {"powershell", {"-Enc", "ZQBjAGgAbwA="}, inline_flag("-Enc")},
      {"powershell", {"-EncodedCommand", "ZQBjAGgAbwA="}, inline_flag("-EncodedCommand")},
      // python: the code flag grouped after others, with the code attached, after options with values
      {"python3", {"-cprint(1)"}, inline_flag("-cprint(1)")},
      {"python3", {"-Ic", "print(1)"}, inline_flag("-Ic")},
      {"python3", {"-Bc", "print(1)"}, inline_flag("-Bc")},
      {"python3", {"-W", "ignore", "-Sc", "print(1)"}, inline_flag("-Sc")},
      {"python3", {"-Wignore", "-uc", "x"}, inline_flag("-uc")},
      {"python3", {"-m", "timeit", "print(1)"}, inline_flag("-m")},
      {"python3", {"-mpdb", "-c", "x"}, inline_flag("-mpdb")},
      {"python3", {"-W", "error", "-X", "dev", "script.py"}, ""},
      {"python3", {"-m", "pip", "list"}, ""},
      {"python3", {"-u", "-X", "utf8", "script.py", "-Ic"}, ""},  // after the script: its own arguments
      // node: eval, print and the forms that load code named on the command line
      {"node", {"-p", "1"}, inline_flag("-p")},
      {"node", {"--print", "1"}, inline_flag("--print")},
      {"node", {"-pe", "1"}, inline_flag("-pe")},
      {"node", {"--eval=process.exit(3)"}, inline_flag("--eval=process.exit(3)")},
      {"node", {"-eprocess.exit(3)"}, inline_flag("-eprocess.exit(3)")},
      {"node", {"--import=data:text/javascript,process.exit(3)"}, inline_flag("--import=data:text/javascript,process.exit(3)")},
      {"node", {"--import", "./x.mjs", "app.js"}, inline_flag("--import")},
      {"node", {"-r", "./x.js", "app.js"}, inline_flag("-r")},
      {"node", {"--require=./x.js"}, inline_flag("--require=./x.js")},
      {"node", {"--experimental-loader", "data:x"}, inline_flag("--experimental-loader")},
      {"node", {"--evaluate-later"}, ""},
      {"node", {"--eval-x"}, ""},
      {"node", {"--max-old-space-size=64", "app.js", "--port", "8080"}, ""},
      // npm: exec's code and the subcommands that run any command or package
      {"npm", {"exec", "--call=rm -rf x"}, runs_code("exec")},
      {"npm", {"--call", "x", "exec"}, inline_flag("--call")},
      {"npm", {"x", "cowsay"}, runs_code("x")},
      {"npm", {"explore", "pkg", "--", "ls"}, runs_code("explore")},
      {"npm", {"init", "react-app", "demo"}, runs_code("init")},
      {"npm", {"init", "-y"}, ""},
      {"npm", {"install", "--save-dev", "vitest"}, ""},
      {"npm", {"run", "build"}, ""},
      // cmd: /c, /k and /r, grouped or with the command attached
      {"cmd", {"/q/c", "dir"}, inline_flag("/q/c")},
      {"cmd", {"/k", "dir"}, inline_flag("/k")},
      {"cmd", {"/Cdir"}, inline_flag("/Cdir")},
      {"cmd", {"/?"}, ""},
      // powershell: every abbreviation of the command parameters, and a command without a flag
      {"powershell", {"-Command", "Get-Date"}, inline_flag("-Command")},
      {"powershell", {"-com", "Get-Date"}, inline_flag("-com")},
      {"powershell", {"/c", "Get-Date"}, inline_flag("/c")},
      {"powershell", {"-ec", "ZQBj"}, inline_flag("-ec")},
      {"powershell", {"-encodedcommandZQBj"}, inline_flag("-encodedcommandZQBj")},
      {"powershell", {"-NoProfile", "Get-Date"}, runs_code("Get-Date")},
      {"powershell", {"-ExecutionPolicy", "Bypass", "-File", "script.ps1", "-Command"}, ""},
      // git: configuration and options that name a command to run
      {"git", {"-c", "alias.x=!sh", "x"}, inline_flag("-c")},
      {"git", {"--config-env=core.pager=EDITOR", "log"}, inline_flag("--config-env=core.pager=EDITOR")},
      {"git", {"--exec-path=/tmp", "status"}, inline_flag("--exec-path=/tmp")},
      {"git", {"fetch", "--upload-pack=touch x", "origin"}, inline_flag("--upload-pack=touch x")},
      {"git", {"clone", "-u", "touch x", "repo"}, inline_flag("-u")},
      {"git", {"rebase", "-x", "make test", "main"}, inline_flag("-x")},
      {"git", {"submodule", "foreach", "rm -rf x"}, runs_code("foreach")},
      {"git", {"bisect", "run", "make"}, runs_code("run")},
      {"git", {"filter-branch", "--tree-filter", "x"}, runs_code("filter-branch")},
      {"git", {"config", "alias.x", "!sh"}, runs_code("!sh")},
      {"git", {"config", "--get", "user.name"}, ""},
      {"git", {"-C", "/", "status"}, ""},          // not an interpreter flag: the folder to work in
      {"git", {"commit", "-c", "HEAD"}, ""},       // after the subcommand -c reuses a commit message
      {"git", {"add", "-u"}, ""},
      // cargo: a runner command in the configuration
      {"cargo", {"--config", "target.x86_64-unknown-linux-gnu.runner='sh'", "run"}, inline_flag("--config")},
      {"cargo", {"build", "--release"}, ""},
      // programs that cannot run code this way keep all their flags
      {"ls", {"-e", "-c", "/code", "/cdrom"}, ""},
      {"echo", {"-e", "a\\tb"}, ""},
      {"ping", {"-c", "1", "127.0.0.1"}, ""},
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
