#pragma once
// The memory journal: "quorvane_memory.json" in the data directory, one compact JSON object a line
// ({"memory":..., "timestamp":...}), append-only until cleared. Private to the user (0600).
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::store {

std::filesystem::path memory_journal_path();

// Appends one entry with the current UTC time, as a single write of the whole line. The error is
// the operating system's text.
Result<void> append_local_memory(std::string_view memory);

// The whole journal as stored, or "[]" when it cannot be read as UTF-8 text.
std::string read_local_memory();

// Prints the purge line, then empties the journal (creating it when missing).
Result<void> clear_local_memory();

}  // namespace quorvane::store
