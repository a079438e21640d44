#pragma once
// Pieces shared by the two program gates (MCP server programs and allow-listed commands): the name an
// allow-list tests and the characters that would chain shell commands.
#include <string>
#include <string_view>

namespace quorvane::tools {

// The command's final path component ("/" separates; "." components and trailing separators do not
// count), or the whole command when it has none; Unicode lower-cased.
std::string lowered_program_name(std::string_view command);

// Removes `suffix` from the end of `name` as often as it repeats there.
void remove_repeated_suffix(std::string& name, std::string_view suffix);

// True when `argument` holds "&", ";", "|" or a backquote.
bool has_chaining_character(std::string_view argument);

}  // namespace quorvane::tools
