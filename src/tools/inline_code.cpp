/*
 * Finds the first argument that would make a known program run code or a command taken from its
 * command line; nothing is executed here. The entry function picks a scanner by program name and
 * hands back its index unchanged. Some scanners stop where a script's own arguments begin, while
 * others test the whole list. Those of the interpreters are wrapped so that a shared flag list
 * also counts at any position, and the earlier hit wins. The tables are constant, so one call does
 * not influence another.
 */
#include "tools/inline_code.h"

#include <algorithm>
#include <array>
#include <functional>

namespace quorvane::tools {
namespace {

using Arguments = std::vector<std::string>;
using Finder = std::function<std::optional<size_t>(const Arguments&)>;

// The whole-argument flags refused for every interpreter, compared lower-cased.
constexpr std::array<std::string_view, 6> kInlineCodeFlags = {"-c", "/c", "-e", "-enc", "--eval", "-encodedcommand"};

// Changes only A to Z, so the result does not depend on the locale and bytes of UTF-8 text stay as
// they are.
std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return lowered;
}

// `argument` is the option `name`, alone or with its value after "=".
bool is_option(std::string_view argument, std::string_view name) {
  // The size test comes before the index, and requiring "=" keeps longer options apart: "--eval=1"
  // matches "--eval", "--evaluate" does not.
  return argument == name || (argument.starts_with(name) && argument.size() > name.size() && argument[name.size()] == '=');
}

// The empty string is a prefix of everything, so it is excluded here.
bool is_prefix_of(std::string_view abbreviation, std::string_view word) {
  return !abbreviation.empty() && word.starts_with(abbreviation);
}

// The test receives the index too, so a rule can look at the neighbouring argument, as the npm one
// does.
template <typename Test>
std::optional<size_t> first_argument(const Arguments& args, Test test) {
  for (size_t index = 0; index < args.size(); ++index) {
    if (test(args[index], index)) return index;
  }
  return std::nullopt;
}

// Python reads its own options up to the script (or "-", or "--"); what follows belongs to the script.
std::optional<size_t> python_inline(const Arguments& args) {
  constexpr std::array<std::string_view, 2> kCodeModules = {"timeit", "pdb"};
  for (size_t index = 0; index < args.size(); ++index) {
    const std::string_view argument = args[index];
    if (argument == "--" || argument == "-" || !argument.starts_with('-')) return std::nullopt;
    if (argument.starts_with("--")) {
      // Without this skip the separate value would be taken for the script and end the scan early.
      if (argument == "--check-hash-based-pycs") ++index;  // its value follows
      continue;
    }
    // Kept because index may move on to a separate value: for {"-m", "timeit"} the answer is 0,
    // not 1.
    const size_t flag_index = index;
    for (size_t at = 1; at < argument.size(); ++at) {
      const char flag = argument[at];
      if (flag == 'c') return flag_index;
      if (flag != 'W' && flag != 'X' && flag != 'm') continue;
      std::string_view value = argument.substr(at + 1);
      if (value.empty()) {
        // An option at the end of the list lacks its value, so there is nothing left to examine.
        if (++index >= args.size()) return std::nullopt;
        value = args[index];
      }
      if (flag == 'm') {
        // The module runs with the rest as its own arguments.
        if (std::find(kCodeModules.begin(), kCodeModules.end(), value) != kCodeModules.end()) return flag_index;
        return std::nullopt;
      }
      // The rest of this argument was the value; the outer loop goes on with the next argument.
      break;
    }
  }
  return std::nullopt;
}

std::optional<size_t> node_inline(const Arguments& args) {
  constexpr std::array<std::string_view, 6> kCodeOptions = {"--eval",   "--print",  "--require",
                                                            "--import", "--loader", "--experimental-loader"};
  return first_argument(args, [&](std::string_view argument, size_t) {
    if (std::any_of(kCodeOptions.begin(), kCodeOptions.end(), [&](std::string_view name) { return is_option(argument, name); })) {
      return true;
    }
    // Short options: eval, print and require, alone, with the value attached (-eCODE) or grouped (-pe).
    if (argument.size() < 2 || argument[0] != '-' || argument[1] == '-') return false;
    // The first letter decides alone, since code attached to it may hold any characters, as in
    // "-e1+1".
    if (argument[1] == 'e' || argument[1] == 'p' || argument[1] == 'r') return true;
    std::string_view letters = argument.substr(1);
    // Text after "=" is cut off so that its letters are not read as flags. "-ie" is caught by its
    // e, while "-i" passes.
    letters = letters.substr(0, letters.find('='));
    return std::all_of(letters.begin(), letters.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }) &&
           letters.find_first_of("epr") != std::string_view::npos;
  });
}

// A subcommand word counts wherever it stands, because options and their values may come before
// it. "init -y" passes; "init vite" is reported at init.
std::optional<size_t> npm_inline(const Arguments& args) {
  return first_argument(args, [&](std::string_view argument, size_t index) {
    if (argument == "-c" || is_option(argument, "--call")) return true;
    if (argument == "exec" || argument == "x" || argument == "explore") return true;
    // An initializer is a package that npm fetches and runs.
    return (argument == "init" || argument == "create" || argument == "innit") && index + 1 < args.size() &&
           !args[index + 1].starts_with('-');
  });
}

std::optional<size_t> cmd_inline(const Arguments& args) {
  return first_argument(args, [](std::string_view argument, size_t) {
    if (!argument.starts_with('/')) return false;
    const std::string lowered = lower_ascii(argument);
    // Visits each slash in the argument: "/q/c" is looked at from positions 0 and 2, and the c
    // after the second one matches. Only the letter after the slash is compared, so "/cdir"
    // matches as well.
    for (size_t at = 0; at < lowered.size(); at = lowered.find('/', at + 1)) {
      if (at == std::string::npos) break;
      if (at + 1 < lowered.size() && (lowered[at + 1] == 'c' || lowered[at + 1] == 'k' || lowered[at + 1] == 'r')) {
        return true;
      }
    }
    return false;
  });
}

std::optional<size_t> powershell_inline(const Arguments& args) {
  constexpr std::array<std::string_view, 10> kValueParameters = {
      "executionpolicy", "windowstyle",   "outputformat",     "inputformat", "configurationname",
      "psconsolefile",   "settingsfile",  "workingdirectory", "custompipename", "version"};
  for (size_t index = 0; index < args.size(); ++index) {
    const std::string_view argument = args[index];
    // Values of known parameters have been skipped by now, so a bare word here is the command
    // itself.
    if (!argument.starts_with('-') && !argument.starts_with('/')) return index;  // a command without a flag
    std::string_view body = argument.substr(1);
    const bool value_attached = body.find(':') != std::string_view::npos;  // -File:x, -ExecutionPolicy:Bypass
    const std::string name = lower_ascii(body.substr(0, body.find(':')));
    if (name.empty()) continue;
    // This test must precede the value parameters: "e" also begins executionpolicy, and "c" also
    // begins configurationname. "ec" and "cwa" are listed separately because they are not prefixes
    // of the full names.
    if (is_prefix_of(name, "command") || is_prefix_of(name, "encodedcommand") || is_prefix_of(name, "commandwithargs") ||
        name.starts_with("command") || name.starts_with("encodedcommand") || name == "ec" || name == "cwa") {
      return index;
    }
    if (is_prefix_of(name, "file")) return std::nullopt;  // a script; the rest are its arguments
    // For {"-ExecutionPolicy", "Bypass", "-File", "a.ps1"} the value at index 1 is skipped, then
    // -File ends the scan with nullopt. Without the skip, "Bypass" would be reported as a command.
    // An attached value needs no skip.
    const bool takes_value =
        !value_attached &&
        std::any_of(kValueParameters.begin(), kValueParameters.end(), [&](std::string_view word) { return is_prefix_of(name, word); });
    if (takes_value) ++index;
  }
  return std::nullopt;
}

std::optional<size_t> git_inline(const Arguments& args) {
  // Options before the subcommand.
  size_t index = 0;
  // "-c" is refused only before the subcommand; later it can mean something else, as in "commit -c
  // HEAD", which passes.
  for (; index < args.size(); ++index) {
    const std::string_view argument = args[index];
    if (argument == "-c" || is_option(argument, "--config-env") || argument.starts_with("--exec-path=")) return index;
    if (argument == "-C" || argument == "--git-dir" || argument == "--work-tree" || argument == "--namespace") {
      ++index;  // its value follows
      continue;
    }
    if (!argument.starts_with('-')) break;
  }
  if (index >= args.size()) return std::nullopt;
  const std::string_view command = args[index];
  if (command == "filter-branch") return index;  // it runs the shell filters it is given
  // Counts the words after "config" that are not options. One word reads a setting; the second is
  // the value of a write, so {"config", "user.name", "x"} is reported at index 2.
  size_t words = 0;
  for (size_t at = index + 1; at < args.size(); ++at) {
    const std::string_view argument = args[at];
    if (is_option(argument, "--upload-pack") || is_option(argument, "--receive-pack") || is_option(argument, "--exec") ||
        is_option(argument, "--extcmd")) {
      return at;
    }
    if (command == "rebase" && argument.starts_with("-x")) return at;
    if ((command == "difftool" || command == "mergetool") && argument.starts_with("-x")) return at;
    if ((command == "clone" || command == "ls-remote") && argument.starts_with("-u")) return at;
    if ((command == "submodule" && argument == "foreach") || (command == "bisect" && argument == "run")) return at;
    if (command == "config") {
      // A write can make any later git call run a command (an alias, a pager, an editor).
      if (argument == "--add" || argument == "--replace-all" || argument == "-e" || argument == "--edit") return at;
      if (!argument.starts_with('-') && ++words >= 2) return at;
    }
  }
  return std::nullopt;
}

std::optional<size_t> cargo_inline(const Arguments& args) {
  return first_argument(args, [](std::string_view argument, size_t) { return is_option(argument, "--config"); });
}

// For the interpreters the whole-argument flags count as well, wherever they stand.
Finder with_inline_flags(Finder finder) {
  // The returned function owns its finder, so it stays usable after this call ends. The shared
  // flags are searched even past a script name, where python_inline itself has stopped.
  return [finder = std::move(finder)](const Arguments& args) {
    const auto flagged = first_argument(args, [](std::string_view argument, size_t) {
      const std::string lowered = lower_ascii(argument);
      return std::find(kInlineCodeFlags.begin(), kInlineCodeFlags.end(), lowered) != kInlineCodeFlags.end();
    });
    const auto found = finder(args);
    // Both searches can hit; for node with {"--print", "1", "-e", "2"} they give 0 and 2, and the
    // smaller index is returned to keep the promise of the first argument.
    if (flagged && found) return std::optional<size_t>(std::min(*flagged, *found));
    return flagged ? flagged : found;
  };
}

}  // namespace

std::optional<size_t> inline_code_argument(std::string_view program, const std::vector<std::string>& args) {
  // Built once, on the first call. git and cargo go without the wrapper, since flags such as -e
  // and -c have ordinary meanings in their subcommands.
  static const std::array<std::pair<std::string_view, Finder>, 8> kPrograms = {{
      {"python", with_inline_flags(python_inline)},
      {"python3", with_inline_flags(python_inline)},
      {"node", with_inline_flags(node_inline)},
      {"npm", with_inline_flags(npm_inline)},
      {"cmd", with_inline_flags(cmd_inline)},
      {"powershell", with_inline_flags(powershell_inline)},
      {"git", git_inline},
      {"cargo", cargo_inline},
  }};
  // The comparison is exact, so a caller must normalise the name first; "Python" or "python.exe"
  // would match no entry and yield nullopt.
  for (const auto& [name, finder] : kPrograms) {
    if (name == program) return finder(args);
  }
  return std::nullopt;
}

}  // namespace quorvane::tools
