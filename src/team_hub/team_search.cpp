/*
 * Stores shared documents by slot and ranks them against a query. A slot number means the same
 * document in the document list, the key lookup and the substring index, so upsert updates all
 * three together. A search splits the lower-cased query into weighted terms, lets the index add up
 * a score per slot and sorts only the few results it will show. There is no locking here; the
 * owner must keep changes apart from searches.
 */
#include "team_hub/team_search.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "common/text.h"
#include "common/unicode_case.h"

namespace quorvane::team_hub {
namespace {

constexpr size_t kMaxMatches = 4;
// Matches the 3-byte pieces of SubstringIndex, which ignores shorter needles. Bytes count, not
// letters: "né" has 3 and is a term, "no" has 2 and is not.
constexpr size_t kMinTermBytes = 3;
constexpr size_t kExcerptCharacters = 600;

// The first `characters` Unicode scalar values of valid UTF-8 text.
std::string_view leading_characters(std::string_view text, size_t characters) {
  size_t seen = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) continue;  // continuation byte
    // Tested at the first byte of the next character, so the cut never splits one. With 2
    // characters of "aéb", bytes 0 to 2 are kept and the cut falls before "b".
    if (seen == characters) return text.substr(0, pos);
    ++seen;
  }
  return text;
}

}  // namespace

SearchableDoc make_searchable(SharedTeamDoc doc) {
  // Terms hold no whitespace, so the space keeps a term from matching across the end of the name
  // and the start of the content.
  std::string search_text = to_lower_unicode(doc.name + " " + doc.content);
  return SearchableDoc{std::move(doc), std::move(search_text)};
}

size_t record_bytes(const SharedTeamDoc& doc) {
  return doc.id.size() + doc.name.size() + doc.content.size() + doc.author.size() + doc.updated_at.size();
}

size_t record_bytes(const SharedTeamTask& task) {
  return task.id.size() + task.title.size() + task.status.size() + task.assignee.size();
}

std::optional<size_t> DocKeys::find(std::string_view id, std::string_view name) const {
  std::optional<size_t> first;
  for (const auto& [slots, key] : {std::pair{&by_id_, id}, std::pair{&by_name_, name}}) {
    const auto found = slots->find(std::string(key));
    // Sets are ordered, so begin() is the lowest slot. If slot 5 holds the id and slot 2 the name,
    // the answer is 2.
    if (found != slots->end() && (!first || *found->second.begin() < *first)) first = *found->second.begin();
  }
  return first;
}

void DocKeys::forget(Slots& slots, const std::string& key, size_t slot) {
  const auto found = slots.find(key);
  if (found == slots.end()) return;
  found->second.erase(slot);
  // find dereferences begin() unchecked, so an emptied set must not stay in the map.
  if (found->second.empty()) slots.erase(found);
}

void DocKeys::put(size_t slot, const std::string& id, const std::string& name) {
  if (slot < keys_.size()) {
    // The old id and name must go before they are overwritten, or a later lookup would still lead
    // to this slot through them.
    forget(by_id_, keys_[slot].first, slot);
    forget(by_name_, keys_[slot].second, slot);
    keys_[slot] = {id, name};
  } else {
    keys_.emplace_back(id, name);
  }
  // One key can belong to several slots. With (a, x) in slot 0 and (b, y) in slot 1, an incoming
  // (b, x) replaces slot 0, and both slots then hold id b.
  by_id_[id].insert(slot);
  by_name_[name].insert(slot);
}

void SearchableDocs::upsert(SearchableDoc incoming) {
  const std::optional<size_t> same = keys_.find(incoming.doc.id, incoming.doc.name);
  const size_t slot = same.value_or(docs_.size());
  keys_.put(slot, incoming.doc.id, incoming.doc.name);
  // Measured before `incoming` is moved from below.
  bytes_ += record_bytes(incoming.doc);
  if (same) {
    bytes_ -= record_bytes(docs_[slot].doc);
    docs_[slot] = std::move(incoming);
  } else {
    docs_.push_back(std::move(incoming));
  }
  index_.set(slot, docs_[slot].search_text);
}

bool SearchableDocs::fits_after(const std::vector<SearchableDoc>& incoming, SharedUsage limit) const {
  const auto within = [&](const SharedUsage& usage) { return usage.count <= limit.count && usage.bytes <= limit.bytes; };
  // At most every incoming document is added whole; only when that bound could pass the limit is the
  // merge played out, on a copy of the keys.
  SharedUsage usage{docs_.size(), bytes_};
  for (const auto& doc : incoming) {
    usage.count += 1;
    usage.bytes += record_bytes(doc.doc);
  }
  // The bound counts replacements as additions. With a limit of 1,000 and 999 stored, two
  // replacements give a bound of 1,001 and fail here, yet the replay below ends at 999 and fits.
  if (within(usage)) return true;
  usage = {docs_.size(), bytes_};
  DocKeys keys = keys_;
  std::unordered_map<size_t, size_t> bytes_now;  // slot -> bytes of the record an earlier one put there
  for (const auto& doc : incoming) {
    const std::optional<size_t> same = keys.find(doc.doc.id, doc.doc.name);
    const size_t slot = same.value_or(usage.count);
    if (same) {
      const auto earlier = bytes_now.find(slot);
      // A slot added during the replay lies past the end of docs_, but it has an entry in
      // bytes_now, so docs_ is read only for slots that really exist there.
      usage.bytes -= earlier != bytes_now.end() ? earlier->second : record_bytes(docs_[slot].doc);
    } else {
      usage.count += 1;
    }
    usage.bytes += record_bytes(doc.doc);
    bytes_now[slot] = record_bytes(doc.doc);
    keys.put(slot, doc.doc.id, doc.doc.name);
  }
  return within(usage);
}

JsonMap SearchableDocs::search(std::string_view query) const {
  // Each distinct term once, weighted by how often the query names it.
  std::map<std::string, uint64_t, std::less<>> terms;
  const std::string lowered = to_lower_unicode(query);
  for (const auto piece : split_whitespace(lowered)) {
    if (piece.size() >= kMinTermBytes) ++terms[std::string(piece)];
  }
  std::vector<uint64_t> scores(docs_.size(), 0);
  // A term counts once per document, however often it occurs there. For "Plan plan api", a
  // document holding both words scores 2 + 1 = 3.
  for (const auto& [term, weight] : terms) index_.add_containing(term, weight, scores);

  struct Scored {
    size_t index;
    uint64_t score;
  };
  std::vector<Scored> kept;
  for (size_t index = 0; index < docs_.size(); ++index) {
    if (scores[index] > 0 || terms.empty()) kept.push_back({index, scores[index]});
  }
  const size_t shown = std::min(kept.size(), kMaxMatches);
  // partial_sort is not stable, so the index comparison is what keeps ties in stored order.
  std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(shown), kept.end(),
                    [](const Scored& a, const Scored& b) { return a.score != b.score ? a.score > b.score : a.index < b.index; });

  JsonMap matches = JsonMap::array();
  for (size_t rank = 0; rank < shown; ++rank) {
    const SharedTeamDoc& doc = docs_[kept[rank].index].doc;
    matches.push_back(JsonMap{{"author", doc.author},
                              {"excerpt", leading_characters(doc.content, kExcerptCharacters)},
                              {"id", doc.id},
                              {"name", doc.name},
                              {"score", kept[rank].score}});
  }
  return JsonMap{{"matches", std::move(matches)}};
}

}  // namespace quorvane::team_hub
