#pragma once
// The shared documents in stored order, with what retrieval needs. Each query term (a lower-cased
// word of 3 or more bytes; a repeated word counts again) found in a document's lower-cased
// "name content" adds one to its score; the best four are answered, ties in stored order.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The bytes a shared record holds in its fields.
size_t record_bytes(const SharedTeamDoc& doc);
size_t record_bytes(const SharedTeamTask& task);

// How many records a list holds and their bytes.
struct SharedUsage {
  size_t count = 0;
  size_t bytes = 0;
};

// Which slot a document with a given id or name replaces: the lowest slot holding either, found
// through the slots of each id and each name instead of a scan.
class DocKeys {
 public:
  std::optional<size_t> find(std::string_view id, std::string_view name) const;
  // Slot `slot` (an existing one, or the next new number) now holds `id` and `name`.
  void put(size_t slot, const std::string& id, const std::string& name);
  size_t size() const { return keys_.size(); }

 private:
  using Slots = std::unordered_map<std::string, std::set<size_t>>;
  static void forget(Slots& slots, const std::string& key, size_t slot);

  std::vector<std::pair<std::string, std::string>> keys_;  // id and name of each slot
  Slots by_id_;
  Slots by_name_;
};

class SearchableDocs {
 public:
  // The first stored document with the same id or the same name is replaced in place; otherwise
  // the document is appended.
  void upsert(SearchableDoc incoming);

  // Whether upserting `incoming` in order would keep the documents within `limit` (count and bytes);
  // the documents are left as they are.
  bool fits_after(const std::vector<SearchableDoc>& incoming, SharedUsage limit) const;

  size_t size() const { return docs_.size(); }
  size_t bytes() const { return bytes_; }
  const std::vector<SearchableDoc>& all() const { return docs_; }

  // {"matches": [{"author", "excerpt", "id", "name", "score"}, ...]}. A query without any term keeps
  // every document with score 0.
  JsonMap search(std::string_view query) const;

 private:
  std::vector<SearchableDoc> docs_;
  DocKeys keys_;
  size_t bytes_ = 0;
  SubstringIndex index_;
};

}  // namespace quorvane::team_hub
