#pragma once
// Which arguments would make an allowed program run code or a command given on the command line
// ("inline code"), program by program. Programs that cannot run code this way (ls, echo, ping, ...) have
// no such arguments, so none of their flags is refused.
//   python, python3   -c in any spelling: alone, grouped after other flags (-Ic, -Bc, -Sc), with the
//                     code attached (-cCODE); -m timeit and -m pdb (they run code given as arguments)
//   node              -e, -p and their groups (-pe), --eval, --print, and the forms that load code named
//                     on the command line: -r, --require, --import, --loader, --experimental-loader
//                     (with the value separate or after "=")
//   npm               -c, --call (exec's code), and the subcommands that run any command or package:
//                     exec, x, explore, and init/create with an initializer
//   cmd               /c, /k, /r, also grouped with other switches (/q/c) or with the command attached
//   powershell        -Command, -EncodedCommand, -CommandWithArgs in every abbreviation, and a command
//                     given without a flag
//   git               -c and --config-env (configuration can name commands to run), --exec-path=, the
//                     options that name a program to run (--upload-pack, --receive-pack, --exec,
//                     --extcmd), rebase -x, submodule foreach, bisect run, filter-branch, clone and
//                     ls-remote -u, and config writes (an alias or a pager can be a command)
//   cargo             --config (it can name a runner command)
// For python, node, npm, cmd and powershell the whole-argument flags -c, /c, -e, -enc, --eval and
// -encodedcommand are refused in any letter case wherever they stand.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::tools {

// The index of the first argument by which `program` (its normalised name: lower-cased, without
// directories and ".exe") would run inline code; nullopt when there is none.
std::optional<size_t> inline_code_argument(std::string_view program, const std::vector<std::string>& args);

}  // namespace quorvane::tools
