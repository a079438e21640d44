#include "team_hub/team_search.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "common/text.h"
#include "common/unicode_case.h"

namespace quorvane::team_hub {
namespace {

constexpr size_t kMaxMatches = 4;
constexpr size_t kMinTermBytes = 3;
constexpr size_t kExcerptCharacters = 600;

// The first `characters` Unicode scalar values of valid UTF-8 text.
std::string_view leading_characters(std::string_view text, size_t characters) {
  size_t seen = 0;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    if ((static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) continue;  // continuation byte
    if (seen == characters) return text.substr(0, pos);
    ++seen;
  }
  return text;
}

}  // namespace

SearchableDoc make_searchable(SharedTeamDoc doc) {
  std::string search_text = to_lower_unicode(doc.name + " " + doc.content);
  return SearchableDoc{std::move(doc), std::move(search_text)};
}

void SearchableDocs::upsert(SearchableDoc incoming) {
  auto same = std::find_if(docs_.begin(), docs_.end(), [&](const SearchableDoc& stored) {
    return stored.doc.id == incoming.doc.id || stored.doc.name == incoming.doc.name;
  });
  size_t slot = docs_.size();
  if (same != docs_.end()) {
    slot = static_cast<size_t>(same - docs_.begin());
    *same = std::move(incoming);
  } else {
    docs_.push_back(std::move(incoming));
  }
  index_.set(slot, docs_[slot].search_text);
}

JsonMap SearchableDocs::search(std::string_view query) const {
  // Each distinct term once, weighted by how often the query names it.
  std::map<std::string, uint64_t, std::less<>> terms;
  const std::string lowered = to_lower_unicode(query);
  for (const auto piece : split_whitespace(lowered)) {
    if (piece.size() >= kMinTermBytes) ++terms[std::string(piece)];
  }
  std::vector<uint64_t> scores(docs_.size(), 0);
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
