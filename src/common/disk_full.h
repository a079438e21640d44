#pragma once
// How the application says that the disk under one of its folders has no room left: one message for
// every writer (the store, the memory journal, the settings and key files, the guarded file edit), a
// cause the user can act on that names the folder, instead of the engine's "disk I/O error" or the
// system's "No space left on device".
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane {

// "The disk is full: <folder> has no room left (<cause>); free some space and try again."
std::string disk_full_text(const std::filesystem::path& folder, std::string_view cause);

// Whether a system error number means that the disk (or the user's share of it) has no room left.
bool is_disk_full_error(int error_number);

// Whether the file system that holds the open file `descriptor` has no room left for a writer like us
// (for a child program's write error, which carries no error number).
bool file_system_full(int descriptor);

// The operating system's text for a failed file operation in `folder`, as the page sees it ("Permission
// denied (os error 13)"); on a full disk the message above, with that text as its cause.
std::string file_error_text(const std::filesystem::path& folder, int error_number);

}  // namespace quorvane
