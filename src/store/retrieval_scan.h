#pragma once
// The ranking computed the plain way: read every chunk of the workspace, tokenise and score each,
// stable-sort, cut. The in-memory index (retrieval_index.h) must answer exactly the same; this form
// is what tests and benchmarks hold it against.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/database.h"
#include "store/records.h"

namespace quorvane::store {

Result<std::vector<RagSearchHit>> rank_workspace_by_scan(Database& database, std::string_view workspace_id,
                                                         std::string_view query, uint64_t top_k);

}  // namespace quorvane::store
