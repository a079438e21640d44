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

// Brings the index of a searched workspace (one whose index is in memory, or that has an index file)
// up to date on the blocking pool, so that the next query finds it ready. A workspace that nobody
// searched in this process but that is large enough for an index file gets its index built and its
// file written, and is then not kept in memory. Called after documents were stored; it runs once no
// documents have been stored there for a second, so calls during a long ingestion merge into one, or
// when the process ends on purpose (common/process_end.h), whichever comes first.
void refresh_workspace_index(std::string_view workspace_id);

// Workspaces of a few thousand chunks or more also keep their index in a file beside the database
// (<data dir>/retrieval-index/), read by the next process instead of deriving every chunk again. It is
// written once the workspace has been quiet for two seconds, and, for whatever is still due, when the
// process ends on purpose (after the refreshes still waiting), so that a process that stores documents
// or builds an index from the database just before it ends leaves the file too; a file short of only a
// few of the workspace's chunks is then left for the next process to catch up. The file is only ever
// a copy: it must pass its checksum, and chunks spread over it must read back as it has them, or it is
// removed and the index is built from the database; changes made since it was written are caught up
// like any other.
// This writes the files that are due now, without waiting.
void write_pending_index_files();

// An index file is written through a temporary file beside it (common/whole_file.h). A write still
// unfinished when its process ends on purpose removes it then (common/process_end.h); a process that
// was killed leaves it behind. This removes those leftovers, never the file of a writer still at
// work, in this process or another; the entry points call it as they start.
void remove_abandoned_index_files();

// Waits until no refresh is queued or running (tests and benchmarks measure from a settled state).
void wait_for_index_refreshes();

// What retrieval has done in this process so far.
struct RetrievalCounters {
  uint64_t index_files_read = 0;      // index files used
  uint64_t index_files_rejected = 0;  // index files found damaged or not matching the database (removed)
  uint64_t chunks_derived = 0;        // chunk rows parsed and tokenised into an index
};
RetrievalCounters retrieval_counters();

// Forgets every workspace index (and the retrieval connection) of this process.
void drop_retrieval_indexes();

}  // namespace quorvane::store
