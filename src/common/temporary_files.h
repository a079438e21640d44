#pragma once
// The temporary files this process is writing: whole-file writes before their rename
// (common/whole_file.h). When the process ends with such a write still running, the write ends with
// the process, unfinished; its temporary file is removed then, instead of staying behind until a later
// process finds it.
#include <filesystem>

namespace quorvane {

// Notes a temporary file its writer just created. False once the process is ending: the writer then
// removes the file and gives up.
bool note_temporary_file(const std::filesystem::path& path);

// The writer renamed the file into place or removed it.
void forget_temporary_file(const std::filesystem::path& path);

// Removes every temporary file still noted and refuses new ones from then on; for the entry points,
// right before the process exits (common/process_end.h).
void remove_unfinished_temporary_files();

}  // namespace quorvane
