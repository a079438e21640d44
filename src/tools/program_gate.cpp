/*
 * Reduces a command to the lower-cased name that an allow-list can compare, and tests arguments
 * for shell chaining characters.
 */
#include "tools/program_gate.h"

#include <optional>

#include "common/unicode_case.h"

namespace quorvane::tools {
namespace {

// The last normal component of a "/"-separated path; none when the path ends in ".." or has no
// normal component ("", "/", ".").
std::optional<std::string_view> final_component(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view component = path.substr(start, end - start);
    // ".." is kept as a candidate so that the test after the loop can see it: "/usr/./bin/node/"
    // gives "node", while "bin/.." gives nothing.
    if (!component.empty() && component != ".") last = component;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::string lowered_program_name(std::string_view command) {
  return to_lower_unicode(final_component(command).value_or(command));
}

// The suffix must not be empty: every string ends with the empty one, so the loop would not
// finish.
void remove_repeated_suffix(std::string& name, std::string_view suffix) {
  while (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
}

bool has_chaining_character(std::string_view argument) {
  return argument.find_first_of("&;|`") != std::string_view::npos;
}

}  // namespace quorvane::tools
