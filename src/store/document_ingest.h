#pragma once
// The page's ways of filing a text into the knowledge base.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"
#include "store/records.h"

namespace quorvane::store {

// Files a fixed reference note named after the path's last component into "default" (the file
// itself is never opened) and, once it is stored, notes it in the memory journal. True, or the
// store's error (then nothing is noted).
Result<bool> ingest_document(std::string_view path);

// Files `content` into "default" under `name` (also its path), with a summary built from a preview
// of the content, and notes it in the memory journal. The size is `size_bytes`, else the content's
// byte length.
Result<IndexedDoc> ingest_document_data(std::string_view name, std::string_view content,
                                        std::optional<int64_t> size_bytes);

// Files `content` into the workspace under `name` (also its path); the summary is the first
// non-blank line (at most 120 characters), else "Document <name>".
Result<IndexedDoc> ingest_workspace_document(std::string_view workspace_id, std::string_view name,
                                             std::string_view content, std::optional<int64_t> size_bytes);

}  // namespace quorvane::store
