#pragma once
// Hybrid retrieval over one knowledge workspace.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "store/records.h"

namespace quorvane::store {

// The workspace's chunks ranked for `query` (ranking.h), best first, at most `top_k`.
//
// Each workspace's chunks are held in memory once read (retrieval_index.h). The index stays exact
// across writes from any connection or process: a query first reads the database's data version on
// a connection kept for retrieval; when anything was committed since, it compares the workspace's
// highest chunk id and chunk count with the index, reads the chunks added since (ids only grow)
// and drops the ones deleted, all inside the query's own read transaction.
Result<std::vector<RagSearchHit>> query_rag_workspace(std::string_view workspace_id, std::string_view query,
                                                      uint64_t top_k);

// Forgets every workspace index (and the retrieval connection) of this process.
void drop_retrieval_indexes();

}  // namespace quorvane::store
