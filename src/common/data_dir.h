#pragma once
#include <filesystem>

namespace quorvane {

// The application data directory, computed afresh on every call:
//   $LOCALAPPDATA/Quorvane, else $HOME/.quorvane (created with its parents, 0700 when we create it),
//   else "." (not created). A variable counts only when it holds valid UTF-8; an empty LOCALAPPDATA
//   counts as set and yields the relative "Quorvane". Creation failures are ignored.
std::filesystem::path get_data_dir();

// Creates `dir` and its missing parents with mode 0700; failures are ignored.
void create_private_directories(const std::filesystem::path& dir);

// The folder inside the data directory where the window's web view keeps its website data (local
// storage with the page's PIN and lock records and MCP server commands, cookies).
inline constexpr const char* kWebviewDirName = "webview";

}  // namespace quorvane
