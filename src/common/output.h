#pragma once
// Diagnostic lines. Each line is written with one write() under a lock, so lines from concurrent
// tasks never interleave (the headless bridge shares stdout with its protocol lines).
#include <string_view>

namespace quorvane {

void print_line(std::string_view line);        // standard output
void print_error_line(std::string_view line);  // standard error

// Debug logging, only when QUORVANE_DEBUG is set in the environment.
bool debug_enabled();
void debug_line(std::string_view line);

}  // namespace quorvane
