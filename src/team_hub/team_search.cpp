#include "team_hub/team_search.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/text.h"

namespace quorvane::team_hub {
namespace {

constexpr size_t kMaxMatches = 4;
constexpr size_t kMinTermBytes = 3;
constexpr size_t kExcerptCharacters = 600;

std::vector<std::string> search_terms(std::string_view query) {
  const std::string lowered = to_lower_unicode(query);
  std::vector<std::string> terms;
  for (const auto piece : split_whitespace(lowered)) {
    if (piece.size() >= kMinTermBytes) terms.emplace_back(piece);
  }
  return terms;
}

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

JsonMap search_shared_docs(std::span<const SearchableDoc> docs, std::string_view query) {
  const std::vector<std::string> terms = search_terms(query);
  struct Scored {
    size_t index;
    uint64_t score;
  };
  std::vector<Scored> kept;
  for (size_t index = 0; index < docs.size(); ++index) {
    uint64_t score = 0;
    for (const auto& term : terms) {
      if (docs[index].search_text.find(term) != std::string::npos) ++score;
    }
    if (score > 0 || terms.empty()) kept.push_back({index, score});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  if (kept.size() > kMaxMatches) kept.resize(kMaxMatches);

  JsonMap matches = JsonMap::array();
  for (const auto& [index, score] : kept) {
    const SharedTeamDoc& doc = docs[index].doc;
    matches.push_back(JsonMap{{"author", doc.author},
                              {"excerpt", leading_characters(doc.content, kExcerptCharacters)},
                              {"id", doc.id},
                              {"name", doc.name},
                              {"score", score}});
  }
  return JsonMap{{"matches", std::move(matches)}};
}

}  // namespace quorvane::team_hub
