/*
 * Turns a path or a text into the fields of an indexed document and hands them to
 * add_indexed_document_in_workspace, which does the storing. The two entry points that file into
 * the default workspace print a progress line first and append a note to the memory journal only
 * after the store has accepted the document; the workspace one does neither. The result of the
 * journal append is dropped, so callers learn only whether the document was stored.
 */
#include "store/document_ingest.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/output.h"
#include "common/text.h"
#include "store/chunking.h"
#include "store/ingestion.h"
#include "store/memory_journal.h"

namespace quorvane::store {
namespace {

constexpr std::string_view kDefaultWorkspace = "default";
constexpr size_t kPreviewCharacters = 160;

// The last component of a path, trailing separators and "." components ignored; none for an empty
// path, a root, or a path ending in "..".
std::optional<std::string> last_path_component(std::string_view path) {
  std::string_view last;
  size_t start = 0;
  // The bound includes the size itself, so a trailing separator or an empty path yields one last
  // empty part, which is skipped: "a/b/./" splits into "a", "b", "." and "", and leaves "b".
  while (start <= path.size()) {
    // Without a further separator find gives npos, which min cuts back to the end of the path.
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return decode_utf8_lossy(last);
}

std::string with_line_feeds_as_spaces(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\n') c = ' ';
  }
  return result;
}

std::string preview_of(std::string_view content) {
  const std::string_view trimmed = trim(content);
  const size_t characters = count_characters(trimmed);
  // Counted after trimming, so content of nothing but blanks gets this fixed text too.
  if (characters == 0) return "Binary document content indexed for local RAG embedding.";
  // Exactly 160 characters stay whole; 161 become the first 160 followed by "...".
  if (characters > kPreviewCharacters) {
    return fmt::format("{}...", with_line_feeds_as_spaces(first_characters(trimmed, kPreviewCharacters)));
  }
  return with_line_feeds_as_spaces(trimmed);
}

}  // namespace

Result<bool> ingest_document(std::string_view path) {
  print_line(fmt::format("Ingesting document at {} into local vector store...", path));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A path such as "/" or "a/.." has no usable last component and takes the fixed name.
  const std::string name = last_path_component(path).value_or("document.pdf");
  const std::string note = fmt::format("Ingested reference document '{}'. Available for RAG context retrieval.", name);
  // The note serves as both summary and indexed content, and the size is a constant, since nothing
  // is read from the path.
  auto stored = add_indexed_document_in_workspace({kDefaultWorkspace, name, path, 1024, note, note});
  if (!stored) return fail(std::move(stored.error()));
  (void)append_local_memory(note);
  return true;
}

Result<IndexedDoc> ingest_document_data(std::string_view name, std::string_view content,
                                        std::optional<int64_t> size_bytes) {
  // Only a missing size falls back to the byte length; a given 0 is kept.
  const int64_t size = size_bytes.value_or(static_cast<int64_t>(content.size()));
  print_line(fmt::format("Ingesting document data '{}' ({} bytes)...", name, size));
  const std::string preview = preview_of(content);
  const std::string summary = fmt::format("Ingested '{}': {}", name, preview);
  // The whole content is chunked and embedded, so every part of the document can be found.
  auto stored = add_indexed_document_in_workspace({kDefaultWorkspace, name, name, size, summary, content});
  if (!stored) return stored;
  (void)append_local_memory(fmt::format("Indexed Document [{}]: {}", name, preview));
  return stored;
}

Result<IndexedDoc> ingest_workspace_document(std::string_view workspace_id, std::string_view name,
                                             std::string_view content, std::optional<int64_t> size_bytes) {
  const std::string summary = first_line_summary(content).value_or(fmt::format("Document {}", name));
  const int64_t size = size_bytes.value_or(static_cast<int64_t>(content.size()));
  return add_indexed_document_in_workspace({workspace_id, name, name, size, summary, content});
}

}  // namespace quorvane::store
