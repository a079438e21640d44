// The shared documents' merge against a plain scan: random ids and names from small sets (so an
// incoming document often matches one stored by id and another by name), and the limit check that
// plays a merge out without changing anything.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "team_hub/team_search.h"

namespace quorvane::team_hub {
namespace {

SearchableDoc random_doc(std::mt19937& random) {
  SharedTeamDoc doc;
  doc.id = "i" + std::to_string(random() % 12);
  doc.name = "n" + std::to_string(random() % 12);
  doc.content = std::string(random() % 20, 'c');
  return make_searchable(std::move(doc));
}

// The plain merge: the first stored document with the same id or name is replaced, else appended.
void scan_upsert(std::vector<SharedTeamDoc>& docs, const SharedTeamDoc& incoming) {
  for (auto& stored : docs) {
    if (stored.id == incoming.id || stored.name == incoming.name) {
      stored = incoming;
      return;
    }
  }
  docs.push_back(incoming);
}

size_t scan_bytes(const std::vector<SharedTeamDoc>& docs) {
  size_t bytes = 0;
  for (const auto& doc : docs) bytes += record_bytes(doc);
  return bytes;
}

TEST(SharedDocs, MergeAgreesWithAPlainScanAndTheLimitCheckPlaysItOut) {
  std::mt19937 random(2024);
  SearchableDocs docs;
  std::vector<SharedTeamDoc> plain;
  for (int sync = 0; sync < 300; ++sync) {
    std::vector<SearchableDoc> batch(random() % 4);
    for (auto& doc : batch) doc = random_doc(random);

    std::vector<SharedTeamDoc> after = plain;
    for (const auto& doc : batch) scan_upsert(after, doc.doc);
    const SharedUsage exact{after.size(), scan_bytes(after)};
    // Just enough, and one short in count or bytes, whatever bound the check starts from.
    EXPECT_TRUE(docs.fits_after(batch, exact)) << "sync " << sync;
    if (exact.count > 0) {
      EXPECT_FALSE(docs.fits_after(batch, {exact.count - 1, exact.bytes + 1000})) << "sync " << sync;
    }
    if (exact.bytes > 0) {
      EXPECT_FALSE(docs.fits_after(batch, {exact.count + 10, exact.bytes - 1})) << "sync " << sync;
    }

    for (auto& doc : batch) docs.upsert(std::move(doc));
    plain = std::move(after);
    ASSERT_EQ(docs.size(), plain.size());
    EXPECT_EQ(docs.bytes(), scan_bytes(plain));
    for (size_t slot = 0; slot < plain.size(); ++slot) {
      ASSERT_EQ(docs.all()[slot].doc.id, plain[slot].id) << "sync " << sync << " slot " << slot;
      ASSERT_EQ(docs.all()[slot].doc.name, plain[slot].name) << "sync " << sync << " slot " << slot;
      ASSERT_EQ(docs.all()[slot].doc.content, plain[slot].content) << "sync " << sync << " slot " << slot;
    }
  }
}

}  // namespace
}  // namespace quorvane::team_hub
