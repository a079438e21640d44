#pragma once
// The memory journal: "quorvane_memory.json" in the data directory, one compact JSON object a line
// ({"memory":..., "timestamp":...}), append-only until cleared. Private to the user (0600). It is
// written in place, so a symbolic link, a named pipe or anything else but a regular file under its
// name is refused (never followed, never waited on) rather than replaced.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvane::store {

std::filesystem::path memory_journal_path();

// Appends one entry with the current UTC time, as a single write of the whole line. A failed append
// leaves the journal as it was. The error is the operating system's text; on a full disk it also
// names the folder.
Result<void> append_local_memory(std::string_view memory);

// Every whole entry of the journal, as stored (lines that are not an entry, such as one cut short, are
// left out), or "[]" when the journal cannot be read (also when its name is not a regular file).
std::string read_local_memory();

// Prints the purge line, then empties the journal (creating it when missing).
Result<void> clear_local_memory();

}  // namespace quorvane::store
