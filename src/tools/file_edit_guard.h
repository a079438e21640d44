#pragma once
// The guarded file write ("God Mode"): a whole text file, only inside the approved roots and never to a
// hidden, system or executable path (an existing file with an execute bit included), nor to the
// application's own files in its data directory (database, journal, key files, settings and endpoint
// files, the instance lock, models, engine and speech-to-text folders, retrieval index, tray icons, web
// view storage, peer lists), their temporary files and key files kept aside, nor to a file with other
// names (hard links), which may be one of those. The target is resolved through the real file system
// before anything is written; a symbolic link at the target must lead to a path that passes the same
// checks.
// The content goes to a temporary file in the same folder that then replaces the target, so a failed
// write never leaves a truncated file.
#include <filesystem>
#include <string>
#include <vector>

#include "common/result.h"

namespace quorvane::tools {

// The approved roots, resolved afresh (a root that does not exist is left out): the data directory,
// then Documents, Desktop, Downloads and Projects in the home folder (USERPROFILE, else HOME).
std::vector<std::filesystem::path> approved_roots();

// Writes `content` to `path` after the checks; the refusal or the OS error text otherwise.
Result<void> edit_system_file(const std::string& path, const std::string& content);

}  // namespace quorvane::tools
