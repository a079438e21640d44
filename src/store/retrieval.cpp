#include "store/retrieval.h"

#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <boost/asio/steady_timer.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "common/output.h"
#include "common/process_end.h"
#include "common/runtime.h"
#include "common/whole_file.h"
#include "store/checked_file.h"
#include "store/chunk_rows.h"
#include "store/ranking.h"
#include "store/retrieval_index.h"
#include "store/schema.h"

namespace quorvane::store {
namespace {

// Indexes beyond this total are dropped, least recently used first (the one in use always stays).
constexpr size_t kIndexMemoryBudget = size_t{1} << 30;
// Workspaces of at least this many chunks keep their index in a file beside the database as well, so
// that a new process starts from it instead of reading and deriving every chunk again.
constexpr size_t kIndexFileMinimumRows = 2000;
// An index file is rewritten once its workspace has had no change for this long.
constexpr auto kIndexFileQuietTime = std::chrono::seconds(2);
// When a process ends, an index file that lacks at most this share of its workspace's rows is left as
// it is: the next process catches up with the difference sooner than this one would write it all anew
// (a script that stores one document per call must not pay for the whole file each time).
constexpr size_t kNearlyCurrentShare = 32;
// Rows read at once after which freed memory is handed back to the system.
constexpr size_t kReturnMemoryAfterRows = 10000;
// Chunks of a loaded index file read again and compared with what the file derived from them.
constexpr size_t kIndexFileSamples = 64;

// The database file an index belongs to: its path and identity. While the retrieval connection has it
// open, its inode cannot be reused by another file.
using DatabaseFile = std::tuple<std::string, dev_t, ino_t>;

struct CachedWorkspace {
  WorkspaceIndex index;
  std::optional<int64_t> data_version;  // the version the index was last checked against
  size_t memory_bytes = 0;              // measured after each change
  uint64_t last_use = 0;
  // Rows read or dropped since the index file was written or read (the file is stale when not 0).
  size_t changes_since_file = 0;
  bool file_on_disk = false;  // a file of this index was read or written here
  std::chrono::steady_clock::time_point last_change{};
  bool file_write_scheduled = false;
  bool searched = false;  // queried in this process; otherwise held only while its file is written
};

// One per process: the retrieval connection of the current database file and its indexes.
struct RetrievalCache {
  std::mutex mutex;
  std::optional<DatabaseFile> file;
  std::optional<Database> connection;
  std::map<std::string, CachedWorkspace, std::less<>> workspaces;
  uint64_t uses = 0;

  void reset() {
    workspaces.clear();
    connection.reset();
    file.reset();
  }
};

// Never destroyed: refreshes and file writes on the blocking pool may still hold it as the process ends.
RetrievalCache& cache() {
  static auto* instance = new RetrievalCache;
  return *instance;
}

std::optional<DatabaseFile> identify(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return DatabaseFile{path.native(), status.st_dev, status.st_ino};
}

// <data dir>/retrieval-index/<hash of the workspace id>.index (the id itself is inside the file).
std::filesystem::path index_folder(const std::filesystem::path& database_path) {
  return database_path.parent_path() / "retrieval-index";
}

std::filesystem::path index_file_path(const std::string& database_path, std::string_view workspace_id) {
  return index_folder(database_path) / fmt::format("{:016x}.index", XXH3_64bits(workspace_id.data(), workspace_id.size()));
}

std::atomic<uint64_t> index_files_read{0};
std::atomic<uint64_t> index_files_rejected{0};
std::atomic<uint64_t> chunks_derived{0};

// Prepares a batch of rows, on several threads when it is large (parsing and tokenising dominate
// building an index), in storage order.
std::vector<PreparedChunk> prepare_batch(std::vector<StoredChunk>&& rows) {
  std::vector<PreparedChunk> prepared(rows.size());
  const size_t threads = rows.size() < 512 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  std::vector<std::thread> workers;
  for (size_t worker = 1; worker < threads; ++worker) {
    workers.emplace_back([&, worker] {
      for (size_t i = worker; i < rows.size(); i += threads) prepared[i] = prepare_chunk(std::move(rows[i]));
    });
  }
  for (size_t i = 0; i < rows.size(); i += threads) prepared[i] = prepare_chunk(std::move(rows[i]));
  for (auto& thread : workers) thread.join();
  chunks_derived += prepared.size();
  return prepared;
}

// Appends prepared batches in order on a thread of its own, so that the next batch is read and
// prepared meanwhile (appending, with its dictionary lookups, is the part that cannot be shared out).
class BatchAppender {
 public:
  explicit BatchAppender(WorkspaceIndex& index) : index_(index) {}
  ~BatchAppender() { finish(); }

  void append(std::vector<PreparedChunk>&& batch) {
    finish();
    appending_ = std::thread([this, batch = std::move(batch)]() mutable {
      for (auto& chunk : batch) index_.append(std::move(chunk));
    });
  }
  // Waits for the batch being appended; the index is the caller's again.
  void finish() {
    if (appending_.joinable()) appending_.join();
  }

 private:
  WorkspaceIndex& index_;
  std::thread appending_;
};

// Reads the chunks above the index's highest id; answers how many rows it read.
Result<size_t> read_new_chunks(Database& database, std::string_view workspace_id, size_t expected_rows,
                               WorkspaceIndex& index) {
  constexpr size_t kBatchRows = 4096;
  if (expected_rows > index.row_count()) index.reserve_more(expected_rows - index.row_count());
  auto statement = database.prepare("SELECT " QUORVANE_CHUNK_COLUMNS
                                    " FROM rag_chunks WHERE workspace_id = ?1 AND id > ?2 ORDER BY id ASC");
  if (!statement) return fail(statement.error());
  statement->bind_all(workspace_id, index.max_id());
  std::vector<StoredChunk> batch;
  std::vector<int64_t> skipped;
  size_t read = 0;
  BatchAppender appender(index);
  while (true) {
    auto row = statement->step();
    if (!row) return fail(row.error());  // (the appender finishes before the index is touched again)
    if (!*row) break;
    ++read;
    if (auto chunk = read_chunk_row(*statement)) {
      batch.push_back(std::move(*chunk));
      if (batch.size() == kBatchRows) appender.append(prepare_batch(std::exchange(batch, {})));
    } else if (auto id = statement->integer(0)) {
      skipped.push_back(*id);
    }
  }
  appender.append(prepare_batch(std::move(batch)));
  appender.finish();
  for (const int64_t id : skipped) index.note_skipped_row(id);
  return read;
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

Result<size_t> count_workspace_chunks(Database& database, std::string_view workspace_id) {
  auto count = database.prepare("SELECT COUNT(*) FROM rag_chunks WHERE workspace_id = ?1");
  if (!count) return fail(count.error());
  count->bind_all(workspace_id);
  auto row = count->step();
  if (!row) return fail(row.error());
  return static_cast<size_t>(*row ? count->integer(0).value_or(0) : 0);
}

// Brings the index up to the workspace's committed chunks in the current read transaction; answers
// how many rows were read or dropped (0: the index was already current).
Result<size_t> synchronise(Database& database, std::string_view workspace_id, WorkspaceIndex& index) {
  auto summary = database.prepare("SELECT MAX(id), COUNT(*) FROM rag_chunks WHERE workspace_id = ?1");
  if (!summary) return fail(summary.error());
  summary->bind_all(workspace_id);
  auto row = summary->step();
  if (!row) return fail(row.error());
  const std::optional<int64_t> max_id = *row ? summary->integer(0) : std::nullopt;
  const auto count = static_cast<size_t>(*row ? summary->integer(1).value_or(0) : 0);
  summary->reset();

  size_t changes = 0;
  if (max_id && *max_id > index.max_id()) {
    auto added = read_new_chunks(database, workspace_id, count, index);
    if (!added) return fail(added.error());
    changes += *added;
  }
  if (index.row_count() != count) {
    auto ids = read_chunk_ids(database, workspace_id);
    if (!ids) return fail(ids.error());
    const size_t before = index.row_count();
    index.retain(*ids);
    changes += before - index.row_count();
  }
  if (index.row_count() != count) {
    // Rows appeared below the highest id already read (only a foreign writer does that): start over.
    index.clear();
    auto added = read_new_chunks(database, workspace_id, count, index);
    if (!added) return fail(added.error());
    changes += *added;
  }
  return changes;
}

// The workspace's index file, when there is one that this database's chunks bear out: it must pass
// its checksum and consistency checks, and chunks spread over it, read again now, must give exactly
// what the file derived from them (a database replaced by another one does not). Whatever changed
// since it was written is caught up afterwards like any other change. A file that fails is removed.
std::optional<WorkspaceIndex> read_index_file(Database& database, const std::string& database_path,
                                              std::string_view workspace_id) {
  const auto path = index_file_path(database_path, workspace_id);
  const auto reject = [&]() -> std::optional<WorkspaceIndex> {
    ++index_files_rejected;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::nullopt;
  };
  auto reader = CheckedFileReader::open(path, kIndexFileFormat);
  if (!reader) {
    std::error_code missing;
    return std::filesystem::exists(path, missing) ? reject() : std::nullopt;
  }
  std::string stored_workspace;
  if (!reader->note(0, stored_workspace) || !reader->read_noted() || stored_workspace != workspace_id) return reject();
  WorkspaceIndex index;
  if (!index.load(*reader, 1)) return reject();
  auto statement = database.prepare("SELECT " QUORVANE_CHUNK_COLUMNS " FROM rag_chunks WHERE id = ?1 AND workspace_id = ?2");
  if (!statement) return std::nullopt;
  for (const int64_t id : index.sample_ids(kIndexFileSamples)) {
    statement->reset();
    auto row = statement->bind_all(id, workspace_id).step();
    if (!row) return std::nullopt;
    if (!*row) continue;  // deleted since: dropped when the index catches up
    const auto chunk = read_chunk_row(*statement);
    if (!chunk || !index.agrees_with(*chunk)) return reject();
  }
  ++index_files_read;
  return index;
}

void schedule_index_file_write(RetrievalCache& state, const std::string& workspace_id, CachedWorkspace& cached);

// Writes the workspace's index file when it is due; the caller holds the cache's lock.
void write_index_file(RetrievalCache& state, const std::string& workspace_id) {
  const auto found = state.workspaces.find(workspace_id);
  if (found == state.workspaces.end() || !state.file) return;
  CachedWorkspace& cached = found->second;
  if (cached.changes_since_file == 0) return;
  // The database must still be the one the index was read from.
  const std::string& database_path = std::get<0>(*state.file);
  if (identify(database_path) != state.file) return;
  const auto path = index_file_path(database_path, workspace_id);
  std::error_code ignored;
  if (cached.index.row_count() < kIndexFileMinimumRows) {
    std::filesystem::remove(path, ignored);
    cached.changes_since_file = 0;
    cached.file_on_disk = false;
    return;
  }
  std::filesystem::create_directory(path.parent_path(), ignored);
  std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ignored);
  // Temporary files of writes that never finished (a process that ended meanwhile).
  remove_stale_temporary_files(path);
  auto writer = CheckedFileWriter::create(path, kIndexFileFormat);
  if (!writer) return;
  WorkspaceIndex::FileScratch scratch;
  writer->add(workspace_id);
  cached.index.save(*writer, scratch);
  if (writer->commit()) {
    cached.changes_since_file = 0;
    cached.file_on_disk = true;
  }
}

bool nearly_current(size_t lacking, size_t rows) { return lacking <= rows / kNearlyCurrentShare; }

// Whether the workspace's index file lacks only a few of its committed chunks (added or deleted since
// it was written), as the file's summary and two counts tell; the file is checked when it is read.
bool index_file_nearly_current(Database& database, const std::string& database_path, std::string_view workspace_id) {
  auto reader = CheckedFileReader::open(index_file_path(database_path, workspace_id), kIndexFileFormat);
  std::string stored_workspace;
  if (!reader || !reader->note(0, stored_workspace)) return false;
  const auto summary = WorkspaceIndex::read_summary(*reader, 1);
  if (!summary || stored_workspace != workspace_id) return false;
  auto counts = database.prepare(
      "SELECT COUNT(*), COUNT(*) FILTER (WHERE id > ?2) FROM rag_chunks WHERE workspace_id = ?1");
  if (!counts) return false;
  counts->bind_all(workspace_id, summary->max_id);
  auto row = counts->step();
  if (!row || !*row) return false;
  const auto rows = static_cast<size_t>(counts->integer(0).value_or(0));
  const auto added = static_cast<size_t>(counts->integer(1).value_or(0));
  // More rows up to its highest id than it holds: not a file this database's history explains.
  if (rows - added > summary->live_count) return false;
  return nearly_current(added + (summary->live_count - (rows - added)), rows);
}

// Writes the file once the workspace has been quiet for a while, on the blocking pool.
void schedule_index_file_write(RetrievalCache& state, const std::string& workspace_id, CachedWorkspace& cached) {
  if (cached.file_write_scheduled || cached.changes_since_file == 0 ||
      cached.index.row_count() < kIndexFileMinimumRows) {
    return;
  }
  cached.file_write_scheduled = true;
  const auto due = cached.last_change + kIndexFileQuietTime;
  auto timer = std::make_shared<boost::asio::steady_timer>(Runtime::instance().io(), due);
  timer->async_wait([timer, &state, workspace_id](const boost::system::error_code&) {
    Runtime::instance().spawn_blocking([&state, workspace_id] {
      const std::lock_guard lock(state.mutex);
      const auto found = state.workspaces.find(workspace_id);
      if (found == state.workspaces.end() || !found->second.file_write_scheduled) return;
      CachedWorkspace& entry = found->second;
      entry.file_write_scheduled = false;
      if (std::chrono::steady_clock::now() < entry.last_change + kIndexFileQuietTime) {
        schedule_index_file_write(state, workspace_id, entry);  // changed again meanwhile
        return;
      }
      write_index_file(state, workspace_id);
    });
  });
}

// Opens (or keeps) the retrieval connection of the store's database file; the caller holds the lock.
Result<void> attach_database(RetrievalCache& state, const std::filesystem::path& path) {
  // A database file replaced under the same name (removed and created again) starts afresh.
  const auto file = identify(path);
  if (!file || state.file != file) state.reset();
  if (!state.connection) {
    auto opened = Database::open(path);
    if (!opened) return fail(opened.error());
    state.connection = std::move(*opened);
    state.file = file;
  }
  return {};
}

// The workspace's index, current with the committed chunks of the read transaction the caller began.
Result<CachedWorkspace*> current_index(RetrievalCache& state, std::string_view workspace_id) {
  Database& database = *state.connection;
  // Inside BEGIN, this pragma starts the read snapshot that every later statement of the query sees.
  auto version = read_single_integer(database, "PRAGMA data_version");
  if (!version) return fail(version.error());
  auto [entry, inserted] = state.workspaces.try_emplace(std::string(workspace_id));
  CachedWorkspace& cached = entry->second;
  cached.last_use = ++state.uses;
  if (cached.data_version == *version) return &cached;
  cached.data_version.reset();
  const uint64_t derived_before = chunks_derived;
  bool from_file = false;
  if (inserted && state.file) {
    if (auto read = read_index_file(database, std::get<0>(*state.file), workspace_id)) {
      cached.index = std::move(*read);
      from_file = true;
      cached.file_on_disk = true;
    } else {
      cached.changes_since_file = 1;  // no usable file: one is written once the index is built
    }
  }
  auto changes = synchronise(database, workspace_id, cached.index);
  if (!changes) {
    state.workspaces.erase(entry);
    return fail(changes.error());
  }
  cached.data_version = *version;
  // Reading many rows leaves much freed memory behind in the allocator's pools (one per thread that
  // prepared rows): hand it back, so that the process keeps what the index holds and no more.
  if (*changes >= kReturnMemoryAfterRows) ::malloc_trim(0);
  if (*changes > 0 || inserted) {
    cached.memory_bytes = cached.index.memory_bytes();
    cached.changes_since_file += *changes;
    cached.last_change = std::chrono::steady_clock::now();
    schedule_index_file_write(state, entry->first, cached);
  }
  if (inserted && debug_enabled()) {
    // (Every derivation happens under the cache's lock, so the counter's growth is this workspace's.)
    debug_line(fmt::format("[RETRIEVAL] index of workspace \"{}\": {}, {} chunks derived from the database",
                           workspace_id, from_file ? "started from its file" : "no usable file",
                           chunks_derived - derived_before));
  }
  return &cached;
}

Result<std::vector<RagSearchHit>> rank_in_read_transaction(RetrievalCache& state, std::string_view workspace_id,
                                                           std::string_view query, uint64_t top_k) {
  auto current = current_index(state, workspace_id);
  if (!current) return fail(current.error());
  (*current)->searched = true;
  WorkspaceIndex& index = (*current)->index;
  const PreparedQuery prepared = prepare_query(query);
  const auto ranked = index.rank(prepared, top_k);
  auto content = state.connection->prepare("SELECT content FROM rag_chunks WHERE id = ?1");
  if (!content) return fail(content.error());
  std::vector<RagSearchHit> hits;
  hits.reserve(ranked.size());
  for (const auto& hit : ranked) {
    content->reset();
    const int64_t chunk_id = index.chunk_id(hit.position);
    auto row = content->bind_all(chunk_id).step();
    if (!row) return fail(row.error());
    hits.push_back({chunk_id, index.doc_id(hit.position), index.doc_name(hit.position), std::string(workspace_id),
                    index.chunk_index(hit.position), (*row ? content->text(0) : std::nullopt).value_or(""), hit.score});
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

// Runs `work` on the workspace's current index inside one read transaction of the retrieval connection.
template <typename Work>
auto with_current_index(RetrievalCache& state, const std::filesystem::path& path, std::string_view workspace_id,
                        Work&& work) -> decltype(work()) {
  if (auto attached = attach_database(state, path); !attached) return fail(attached.error());
  if (auto begun = state.connection->execute("BEGIN"); !begun) return fail(begun.error());
  auto outcome = work();
  (void)state.connection->execute("COMMIT");
  evict_beyond_budget(state, workspace_id);
  return outcome;
}

// Refreshes wait until their workspace has had no documents stored for a moment, so that a folder
// being indexed is not read again batch after batch while the work goes on.
constexpr auto kRefreshQuietTime = std::chrono::seconds(1);

using RefreshKey = std::pair<std::string, std::string>;  // database path, workspace id

// Workspaces waiting for their refresh (the last time documents were stored in each; a timer is
// pending for every one), and the refreshes running.
struct PendingRefreshes {
  std::mutex mutex;
  std::condition_variable settled;
  std::map<RefreshKey, std::chrono::steady_clock::time_point> waiting;
  size_t running = 0;
};

PendingRefreshes& pending_refreshes() {
  static auto* instance = new PendingRefreshes;
  return *instance;
}

// A refresh runs once its workspace has been quiet, or early because the process ends.
enum class RefreshMoment { Quiet, ProcessEnd };

void run_refresh(const RefreshKey& key, RefreshMoment moment) {
  RetrievalCache& state = cache();
  const std::lock_guard lock(state.mutex);
  // Only for the database that is still the store's (a process may move on to another), and only for
  // a workspace that is searched (its index is in memory), has an index file, or is large enough for
  // one: a workspace that was only filled here gets its file too, so that the first query of a later
  // process starts from it instead of deriving every chunk.
  const auto file = identify(key.first);
  if (store_database_path().native() != key.first || !file) return;
  const bool in_memory = state.file == file && state.workspaces.contains(key.second);
  std::error_code ignored;
  const bool has_file = std::filesystem::exists(index_file_path(key.first, key.second), ignored);
  (void)with_current_index(state, key.first, key.second, [&]() -> Result<void> {
    if (!in_memory && !has_file) {
      auto rows = count_workspace_chunks(*state.connection, key.second);
      if (!rows) return fail(rows.error());
      if (*rows < kIndexFileMinimumRows) return {};
    }
    if (!in_memory && has_file && moment == RefreshMoment::ProcessEnd &&
        index_file_nearly_current(*state.connection, key.first, key.second)) {
      debug_line(fmt::format("[RETRIEVAL] index file of workspace \"{}\" left as it is at the end", key.second));
      return {};
    }
    auto current = current_index(state, key.second);
    if (!current) return fail(current.error());
    if (!(*current)->searched) {
      // Nobody searches it in this process: its file is written now (the documents have been quiet
      // for a while already) and the index is not kept in memory.
      write_index_file(state, key.second);
      state.workspaces.erase(key.second);
    }
    return {};
  });
}

void run_counted_refresh(const RefreshKey& key, RefreshMoment moment) {
  run_refresh(key, moment);
  auto& done = pending_refreshes();
  const std::lock_guard lock(done.mutex);
  --done.running;
  done.settled.notify_all();
}

void refresh_when_quiet(RefreshKey key, std::chrono::steady_clock::time_point due) {
  auto timer = std::make_shared<boost::asio::steady_timer>(Runtime::instance().io(), due);
  timer->async_wait([timer, key = std::move(key)](const boost::system::error_code&) {
    auto& pending = pending_refreshes();
    {
      const std::lock_guard lock(pending.mutex);
      const auto found = pending.waiting.find(key);
      if (found == pending.waiting.end()) return;
      const auto quiet_from = found->second + kRefreshQuietTime;
      if (std::chrono::steady_clock::now() < quiet_from) {
        refresh_when_quiet(key, quiet_from);  // more documents came meanwhile
        return;
      }
      pending.waiting.erase(found);
      ++pending.running;
    }
    Runtime::instance().spawn_blocking([key] { run_counted_refresh(key, RefreshMoment::Quiet); });
  });
}

// When the process ends on purpose: the refreshes still waiting for their workspace to be quiet run
// now, and the index files that are due are written (unless they lack only a few rows), so that the
// next process starts from a file even when this one stored documents (or built an index from the
// database) just before it ended.
void finish_index_work() {
  auto& pending = pending_refreshes();
  while (true) {
    RefreshKey key;
    {
      std::unique_lock lock(pending.mutex);
      pending.settled.wait(lock, [&] { return !pending.waiting.empty() || pending.running == 0; });
      if (pending.waiting.empty()) break;
      key = pending.waiting.begin()->first;  // (its timer finds it gone and does nothing)
      pending.waiting.erase(pending.waiting.begin());
      ++pending.running;
    }
    run_counted_refresh(key, RefreshMoment::ProcessEnd);
  }
  RetrievalCache& state = cache();
  const std::lock_guard lock(state.mutex);
  for (auto& [workspace_id, cached] : state.workspaces) {
    if (cached.file_on_disk && nearly_current(cached.changes_since_file, cached.index.row_count())) continue;
    cached.file_write_scheduled = false;
    write_index_file(state, workspace_id);
  }
}

void finish_index_work_at_process_end() {
  static std::once_flag registered;
  std::call_once(registered, [] { at_process_end("retrieval index files", finish_index_work); });
}

}  // namespace

Result<std::vector<RagSearchHit>> query_rag_workspace(std::string_view workspace_id, std::string_view query,
                                                      uint64_t top_k) {
  finish_index_work_at_process_end();
  ensure_store_schema();
  const std::filesystem::path path = store_database_path();
  RetrievalCache& state = cache();
  const std::lock_guard lock(state.mutex);
  return with_current_index(state, path, workspace_id,
                            [&] { return rank_in_read_transaction(state, workspace_id, query, top_k); });
}

void refresh_workspace_index(std::string_view workspace_id) {
  finish_index_work_at_process_end();
  RefreshKey key{store_database_path().native(), std::string(workspace_id)};
  const auto now = std::chrono::steady_clock::now();
  auto& pending = pending_refreshes();
  const std::lock_guard lock(pending.mutex);
  const auto [entry, added] = pending.waiting.insert_or_assign(key, now);
  if (added) refresh_when_quiet(std::move(key), now + kRefreshQuietTime);
}

void wait_for_index_refreshes() {
  auto& pending = pending_refreshes();
  std::unique_lock lock(pending.mutex);
  pending.settled.wait(lock, [&] { return pending.waiting.empty() && pending.running == 0; });
}

void remove_abandoned_index_files() {
  const std::filesystem::path folder = index_folder(store_database_path());
  // Each file written there, whose temporary files are "<name>.tmp-…"; every one found unlocked goes.
  std::set<std::filesystem::path> targets;
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator(folder, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (const auto mark = name.find(".tmp-"); mark != std::string::npos && mark > 0) targets.insert(folder / name.substr(0, mark));
  }
  for (const auto& target : targets) remove_stale_temporary_files(target);
}

RetrievalCounters retrieval_counters() {
  return RetrievalCounters{index_files_read.load(), index_files_rejected.load(), chunks_derived.load()};
}

void write_pending_index_files() {
  RetrievalCache& state = cache();
  const std::lock_guard lock(state.mutex);
  for (auto& [workspace_id, cached] : state.workspaces) {
    cached.file_write_scheduled = false;
    write_index_file(state, workspace_id);
  }
}

void drop_retrieval_indexes() {
  RetrievalCache& state = cache();
  const std::lock_guard lock(state.mutex);
  state.reset();
}

}  // namespace quorvane::store
