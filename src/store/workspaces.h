#pragma once
// Knowledge workspaces: named partitions of the knowledge base.
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/records.h"

namespace quorvane::store {

// Oldest first, each with its number of documents.
Result<std::vector<RagWorkspace>> list_rag_workspaces();

// Creates the workspace or replaces the one with the same id (which then moves to the end of the
// listing); answers it with the number of documents that already carry its id.
Result<RagWorkspace> create_rag_workspace(std::string_view id, std::string_view name, std::string_view description);

}  // namespace quorvane::store
