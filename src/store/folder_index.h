#pragma once
// Indexing a whole folder tree (typically a source repository) into a knowledge workspace.
#include <cstdint>
#include <string_view>

#include "common/result.h"

namespace quorvane::store {

inline constexpr uint64_t kMaxDocumentsPerCall = 120;

// Walks the folder depth-first and stores each eligible text file as a document (name: its path
// below the folder; path: the folder joined with that). Files already indexed in the workspace
// under the same path are stored again only when their size changed, replacing the old document.
// Answers how many documents this call added (at most 120; call again for the rest).
//
// Safe on any tree: symbolic links are followed only while they stay inside the folder, each
// directory is read once, skip rules look only at the path below the folder, and only regular files
// are read. Errors: "Directory does not exist: <dir_path>"; the store's error when the documents already
// indexed cannot be listed; "Folder indexing stopped after <n> new documents: <store error>" when a
// store fails (the n documents stay; the next call goes on from there).
Result<uint64_t> index_directory_with_gitignore(std::string_view workspace_id, std::string_view dir_path);

}  // namespace quorvane::store
