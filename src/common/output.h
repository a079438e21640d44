#pragma once
// Diagnostic lines. Each line is written with one write() under a lock, so lines from concurrent
// tasks never interleave (the headless bridge shares stdout with its protocol lines). A line stays
// one line whatever text it quotes: see as_one_line.
#include <string>
#include <string_view>

namespace quorvane {

void print_line(std::string_view line);        // standard output
void print_error_line(std::string_view line);  // standard error

// `text` with every line break and other control character escaped the way JSON strings write them
// ("\n", "\r", "\t", "\u001b"; also DEL, the C1 controls and U+2028/U+2029, at which some readers
// end a line), so that text from a caller cannot start a line of its own, such as a forged answer on
// the bridge's output. Other text, backslashes and bytes that are not UTF-8 included, is unchanged.
std::string as_one_line(std::string_view text);

// Debug logging, only when QUORVANE_DEBUG is set in the environment.
bool debug_enabled();
void debug_line(std::string_view line);

}  // namespace quorvane
