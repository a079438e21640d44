#include "store/retrieval.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>

#include "store/chunk_rows.h"
#include "store/ranking.h"
#include "store/retrieval_index.h"
#include "store/schema.h"

namespace quorvane::store {
namespace {

// Indexes beyond this total are dropped, least recently used first (the one in use always stays).
constexpr size_t kIndexMemoryBudget = size_t{1} << 30;

struct CachedWorkspace {
  WorkspaceIndex index;
  std::optional<int64_t> data_version;  // the version the index was last checked against
  size_t memory_bytes = 0;              // measured after each change
  uint64_t last_use = 0;
};

// One per process: the retrieval connection of the current database file and its indexes.
struct RetrievalCache {
  std::mutex mutex;
  // The file the connection has open; while it is open, its inode cannot be reused by another file.
  std::optional<std::tuple<std::string, dev_t, ino_t>> file;
  std::optional<Database> connection;
  std::map<std::string, CachedWorkspace, std::less<>> workspaces;
  uint64_t uses = 0;

  void reset() {
    workspaces.clear();
    connection.reset();
    file.reset();
  }
};

RetrievalCache& cache() {
  static RetrievalCache instance;
  return instance;
}

// Prepares a batch of rows, on several threads when it is large (parsing and tokenising dominate
// building an index), and appends them in storage order.
void append_batch(std::vector<StoredChunk>& rows, WorkspaceIndex& index) {
  std::vector<PreparedChunk> prepared(rows.size());
  const size_t threads = rows.size() < 512 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::thread> workers;
  for (size_t worker = 1; worker < threads; ++worker) {
    workers.emplace_back([&, worker] {
      for (size_t i = worker; i < rows.size(); i += threads) prepared[i] = prepare_chunk(std::move(rows[i]));
    });
  }
  for (size_t i = 0; i < rows.size(); i += threads) prepared[i] = prepare_chunk(std::move(rows[i]));
  for (auto& thread : workers) thread.join();
  for (auto& chunk : prepared) index.append(std::move(chunk));
  rows.clear();
}

Result<void> read_new_chunks(Database& database, std::string_view workspace_id, size_t expected_rows,
                             WorkspaceIndex& index) {
  constexpr size_t kBatchRows = 4096;
  if (expected_rows > index.row_count()) index.reserve_more(expected_rows - index.row_count());
  auto statement = database.prepare("SELECT " QUORVANE_CHUNK_COLUMNS
                                    " FROM rag_chunks WHERE workspace_id = ?1 AND id > ?2 ORDER BY id ASC");
  if (!statement) return fail(statement.error());
  statement->bind_all(workspace_id, index.max_id());
  std::vector<StoredChunk> batch;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (auto chunk = read_chunk_row(*statement)) {
      batch.push_back(std::move(*chunk));
      if (batch.size() == kBatchRows) append_batch(batch, index);
    } else if (auto id = statement->integer(0)) {
      index.note_skipped_row(*id);
    }
  }
  append_batch(batch, index);
  return {};
}

Result<std::vector<int64_t>> read_chunk_ids(Database& database, std::string_view workspace_id) {
  auto statement = database.prepare("SELECT id FROM rag_chunks WHERE workspace_id = ?1 ORDER BY id ASC");
  if (!statement) return fail(statement.error());
  statement->bind_all(workspace_id);
  std::vector<int64_t> ids;
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return ids;
    if (auto id = statement->integer(0)) ids.push_back(*id);
  }
}

// Brings the index up to the workspace's committed chunks in the current read transaction; true
// when it changed.
Result<bool> synchronise(Database& database, std::string_view workspace_id, WorkspaceIndex& index) {
  auto summary = database.prepare("SELECT MAX(id), COUNT(*) FROM rag_chunks WHERE workspace_id = ?1");
  if (!summary) return fail(summary.error());
  summary->bind_all(workspace_id);
  auto row = summary->step();
  if (!row) return fail(row.error());
  const std::optional<int64_t> max_id = *row ? summary->integer(0) : std::nullopt;
  const auto count = static_cast<size_t>(*row ? summary->integer(1).value_or(0) : 0);
  summary->reset();

  bool changed = false;
  if (max_id && *max_id > index.max_id()) {
    if (auto added = read_new_chunks(database, workspace_id, count, index); !added) return fail(added.error());
    changed = true;
  }
  if (index.row_count() != count) {
    auto ids = read_chunk_ids(database, workspace_id);
    if (!ids) return fail(ids.error());
    index.retain(*ids);
    changed = true;
  }
  if (index.row_count() != count) {
    // Rows appeared below the highest id already read (only a foreign writer does that): start over.
    index.clear();
    if (auto added = read_new_chunks(database, workspace_id, count, index); !added) return fail(added.error());
  }
  return changed;
}

Result<std::vector<RagSearchHit>> rank_in_read_transaction(RetrievalCache& state, std::string_view workspace_id,
                                                           std::string_view query, uint64_t top_k) {
  Database& database = *state.connection;
  // Inside BEGIN, this pragma starts the read snapshot that every later statement of the query sees.
  auto version = read_single_integer(database, "PRAGMA data_version");
  if (!version) return fail(version.error());
  auto [entry, inserted] = state.workspaces.try_emplace(std::string(workspace_id));
  CachedWorkspace& cached = entry->second;
  cached.last_use = ++state.uses;
  if (cached.data_version != *version) {
    cached.data_version.reset();
    auto changed = synchronise(database, workspace_id, cached.index);
    if (!changed) {
      state.workspaces.erase(entry);
      return fail(changed.error());
    }
    cached.data_version = *version;
    if (*changed || inserted) cached.memory_bytes = cached.index.memory_bytes();
  }

  const PreparedQuery prepared = prepare_query(query);
  const auto ranked = cached.index.rank(prepared, top_k);
  auto content = database.prepare("SELECT content FROM rag_chunks WHERE id = ?1");
  if (!content) return fail(content.error());
  std::vector<RagSearchHit> hits;
  hits.reserve(ranked.size());
  for (const auto& hit : ranked) {
    content->reset();
    const int64_t chunk_id = cached.index.chunk_id(hit.position);
    auto row = content->bind_all(chunk_id).step();
    if (!row) return fail(row.error());
    hits.push_back({chunk_id, cached.index.doc_id(hit.position), cached.index.doc_name(hit.position),
                    std::string(workspace_id), cached.index.chunk_index(hit.position),
                    (*row ? content->text(0) : std::nullopt).value_or(""), hit.score});
  }
  return hits;
}

void evict_beyond_budget(RetrievalCache& state, std::string_view in_use) {
  while (true) {
    size_t total = 0;
    auto oldest = state.workspaces.end();
    for (auto it = state.workspaces.begin(); it != state.workspaces.end(); ++it) {
      total += it->second.memory_bytes;
      if (it->first != in_use && (oldest == state.workspaces.end() || it->second.last_use < oldest->second.last_use)) {
        oldest = it;
      }
    }
    if (total <= kIndexMemoryBudget || oldest == state.workspaces.end()) return;
    state.workspaces.erase(oldest);
  }
}

}  // namespace

Result<std::vector<RagSearchHit>> query_rag_workspace(std::string_view workspace_id, std::string_view query,
                                                      uint64_t top_k) {
  ensure_store_schema();
  const std::filesystem::path path = store_database_path();
  RetrievalCache& state = cache();
  const std::lock_guard lock(state.mutex);

  // A database file replaced under the same name (removed and created again) starts afresh.
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  const auto file = std::make_tuple(path.native(), status.st_dev, status.st_ino);
  if (!exists || state.file != file) state.reset();
  if (!state.connection) {
    auto opened = Database::open(path);
    if (!opened) return fail(opened.error());
    state.connection = std::move(*opened);
    if (exists) state.file = file;
  }

  if (auto begun = state.connection->execute("BEGIN"); !begun) return fail(begun.error());
  auto hits = rank_in_read_transaction(state, workspace_id, query, top_k);
  (void)state.connection->execute("COMMIT");
  evict_beyond_budget(state, workspace_id);
  return hits;
}

void drop_retrieval_indexes() {
  RetrievalCache& state = cache();
  const std::lock_guard lock(state.mutex);
  state.reset();
}

}  // namespace quorvane::store
