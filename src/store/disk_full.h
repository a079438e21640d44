#pragma once
// How the store says that the disk under the data folder has no room left: a cause the user can act
// on, naming the folder, instead of the engine's "disk I/O error" or a missing table.
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::store {

// "The disk is full: <folder> has no room left (<cause>); free some space and try again."
std::string disk_full_text(const std::filesystem::path& folder, std::string_view cause);

}  // namespace quorvane::store
