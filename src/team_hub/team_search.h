#pragma once
// The shared documents in stored order, with what retrieval needs. Each query term (a lower-cased
// word of 3 or more bytes; a repeated word counts again) found in a document's lower-cased
// "name content" adds one to its score; the best four are answered, ties in stored order.
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "team_hub/shared_records.h"
#include "team_hub/substring_index.h"

namespace quorvane::team_hub {

// A shared document with its lower-cased search text. Lower-casing is the costly part of storing a
// document, so it is done before the document reaches the shared state.
struct SearchableDoc {
  SharedTeamDoc doc;
  std::string search_text;
};

SearchableDoc make_searchable(SharedTeamDoc doc);

class SearchableDocs {
 public:
  // The first stored document with the same id or the same name is replaced in place; otherwise
  // the document is appended.
  void upsert(SearchableDoc incoming);

  size_t size() const { return docs_.size(); }
  const std::vector<SearchableDoc>& all() const { return docs_; }

  // {"matches": [{"author", "excerpt", "id", "name", "score"}, ...]}. A query without any term keeps
  // every document with score 0.
  JsonMap search(std::string_view query) const;

 private:
  std::vector<SearchableDoc> docs_;
  SubstringIndex index_;
};

}  // namespace quorvane::team_hub
