/*
 * Turns one result row, selected with QUORVANE_CHUNK_COLUMNS, into a StoredChunk by column
 * position, so the indexes here and the order in that macro must change together.
 */
#include "store/chunk_rows.h"

namespace quorvane::store {

std::optional<StoredChunk> read_chunk_row(const Statement& row) {
  const auto id = row.integer(0);
  const auto doc_id = row.integer(1);
  auto doc_name = row.text(2);
  auto workspace_id = row.text(3);
  const auto chunk_index = row.integer(4);
  auto content = row.text(5);
  const auto embedding_json = row.text_view(6);
  // One unreadable column drops the whole row; no default takes its place.
  if (!id || !doc_id || !doc_name || !workspace_id || !chunk_index || !content || !embedding_json) return std::nullopt;
  return StoredChunk{*id,
                     *doc_id,
                     std::move(*doc_name),
                     std::move(*workspace_id),
                     *chunk_index,
                     std::move(*content),
                     std::string(*embedding_json)};
}

}  // namespace quorvane::store
