#pragma once
// Retrieval over the shared documents: each query term (a lower-cased word of 3 or more bytes; a
// repeated word counts again) found in a document's lower-cased "name content" adds one to its
// score. The best four are answered, ties in stored order.
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "team_hub/shared_records.h"

namespace quorvane::team_hub {

// A shared document with its lower-cased search text, computed once when the document is stored.
struct SearchableDoc {
  SharedTeamDoc doc;
  std::string search_text;
};

SearchableDoc make_searchable(SharedTeamDoc doc);

// {"matches": [{"author", "excerpt", "id", "name", "score"}, ...]}. A query without any term keeps
// every document with score 0.
JsonMap search_shared_docs(std::span<const SearchableDoc> docs, std::string_view query);

}  // namespace quorvane::team_hub
