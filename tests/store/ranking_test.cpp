// Ranking: expected orders and scores computed once by an independent implementation of the
// formula, and the in-memory index held against the plain scan across writes.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/documents.h"
#include "store/ingestion.h"
#include "store/retrieval.h"
#include "store/retrieval_scan.h"
#include "store/schema.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempHome;

// Holds two ways of ranking the same rows against each other: query_rag_workspace answers through
// the in-memory index, and scan() ranks straight from the database. Tests write with store_chunks
// or the store functions, query both ways and hand the results to expect_same.
class RankingTest : public ::testing::Test {
 protected:
  // Runs before home_ is destroyed, so the indexes go while their temporary home still exists and
  // do not carry over into the next test.
  void TearDown() override { drop_retrieval_indexes(); }

  // One chunk per text, stored in order; answers the document ids.
  std::vector<int64_t> store_chunks(const std::string& workspace, const std::vector<std::string>& texts) {
    std::vector<int64_t> ids;
    // The ids come back in the order of the texts, which lets expected tables name a chunk by its
    // position.
    for (size_t i = 0; i < texts.size(); ++i) {
      const std::string name = "doc" + std::to_string(i);
      auto stored = add_indexed_document_in_workspace({workspace, name, name, 1, "s", texts[i]});
      EXPECT_TRUE(stored) << stored.error();
      ids.push_back(stored->id);
    }
    return ids;
  }

  static std::vector<RagSearchHit> scan(const std::string& workspace, const std::string& query, uint64_t top_k) {
    auto database = open_store();
    EXPECT_TRUE(database);
    auto hits = rank_workspace_by_scan(*database, workspace, query, top_k);
    EXPECT_TRUE(hits) << hits.error();
    return *hits;
  }

  static void expect_same(const std::vector<RagSearchHit>& indexed, const std::vector<RagSearchHit>& scanned,
                          const std::string& context) {
    // A failed ASSERT returns from this helper alone. That keeps the loop from indexing past the
    // shorter list, while the calling test carries on.
    ASSERT_EQ(indexed.size(), scanned.size()) << context;
    for (size_t i = 0; i < indexed.size(); ++i) {
      EXPECT_EQ(indexed[i].chunk_id, scanned[i].chunk_id) << context << " rank " << i;
      // Compares bits, not values with a tolerance: the index has to reproduce the scan's rounding
      // exactly, and even 0.0 and -0.0 would count as different.
      EXPECT_EQ(std::bit_cast<uint32_t>(indexed[i].score), std::bit_cast<uint32_t>(scanned[i].score))
          << context << " rank " << i;
      EXPECT_EQ(indexed[i].content, scanned[i].content);
      EXPECT_EQ(indexed[i].doc_name, scanned[i].doc_name);
      EXPECT_EQ(indexed[i].doc_id, scanned[i].doc_id);
      EXPECT_EQ(indexed[i].chunk_index, scanned[i].chunk_index);
      EXPECT_EQ(indexed[i].workspace_id, scanned[i].workspace_id);
    }
  }

  TempHome home_;
};

TEST_F(RankingTest, MatchesIndependentReferenceOrderAndScores) {
  const std::vector<std::string> chunks = {
      "Rotate the signing keys every month and store them in the vault.",
      "The vault keeps API tokens; signing happens on the build server.",
      "Quarterly budget report: marketing spend rose while server costs fell.",
      "alpha beta gamma",
      "Keys, KEYS and keys again: key rotation policy for signing.",
      "\u03a3\u03af\u03c3\u03c5\u03c6\u03bf\u03c2 \u039f\u0394\u039f\u03a3 caf\u00e9 na\u00efve \u2014 42 r\u00e9sum\u00e9s",
  };
  const auto ids = store_chunks("ranked", chunks);
  struct Case {
    std::string query;
    uint64_t top_k;
    // The bits are those of a 32-bit float; 1065122840, for instance, is about 0.986.
    std::vector<std::pair<size_t, uint32_t>> expected;  // chunk position, score bits
  };
  // Two cases isolate one rule. For "a b" the value 1041865114 is 0.15, the phrase bonus standing
  // alone, and the chunks left at 0 keep storage order. The Greek query is in lower case with a
  // final sigma, yet ranks chunk 5, which has the word in capitals, first at about 0.706.
  const std::vector<Case> cases = {
      {"signing keys", 4, {{4, 1058993388}, {0, 1058164789}, {1, 1049894036}, {5, 1032699870}}},
      {"Rotate the signing keys",
       6,
       {{0, 1061029774}, {4, 1055831454}, {1, 1051802176}, {2, 1033664467}, {5, 1032924873}, {3, 1025618132}}},
      {"alpha beta gamma", 4, {{3, 1065122840}, {5, 1045853730}, {2, 1035226654}, {4, 1035164095}}},
      {"budget report server", 3, {{2, 1057165620}, {1, 1044097310}, {5, 1030030382}}},
      // No terms, no vector, no phrase: every chunk scores 0 and storage order stands.
      {"  ", 6, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}},
      // Single letters give no terms; only the phrase bonus scores ("alph[a b]eta").
      {"a b", 6, {{3, 1041865114}, {0, 0}, {1, 0}, {2, 0}, {4, 0}, {5, 0}}},
      {"\u03bf\u03b4\u03bf\u03c2 CAF\u00c9", 2, {{5, 1060413356}, {1, 1043841984}}},
      {"keys keys vault",
       6,
       {{4, 1058594970}, {0, 1053561438}, {1, 1041758646}, {2, 1034045185}, {5, 1031701220}, {3, 1025693007}}},
      {"the vault", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto hits = query_rag_workspace("ranked", c.query, c.top_k);
    ASSERT_TRUE(hits) << hits.error();
    ASSERT_EQ(hits->size(), c.expected.size());
    for (size_t i = 0; i < hits->size(); ++i) {
      EXPECT_EQ((*hits)[i].doc_id, ids[c.expected[i].first]) << "rank " << i;
      EXPECT_EQ(std::bit_cast<uint32_t>((*hits)[i].score), c.expected[i].second) << "rank " << i;
      EXPECT_EQ((*hits)[i].content, chunks[c.expected[i].first]);
    }
    // The hits already match the reference, so this ties the scan to the same numbers as the
    // index.
    expect_same(*hits, scan("ranked", c.query, c.top_k), c.query);
  }
}

TEST_F(RankingTest, SingleChunkWorkedExampleAndRepeatedQueryTerms) {
  store_chunks("solo", {"alpha beta gamma"});
  auto solo = query_rag_workspace("solo", "alpha beta gamma", 4);
  ASSERT_TRUE(solo);
  ASSERT_EQ(solo->size(), 1U);
  // The same text and query reach about 0.986 among the six chunks of the test above, so a score
  // also depends on what else the workspace holds.
  EXPECT_EQ(std::bit_cast<uint32_t>((*solo)[0].score), 1064044594U);  // 0.922

  const auto ids = store_chunks("repeat", {"one two", "Two one TWO!", "nothing here at all, two"});
  auto hits = query_rag_workspace("repeat", "two two one", 3);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 3U);
  // About 0.823, 0.774 and 0.290: the chunk with "two" twice and "one" once beats the one holding
  // each word once, and the chunk without "one" comes last.
  const std::vector<std::pair<int64_t, uint32_t>> expected = {
      {ids[1], 1062377334}, {ids[0], 1061554009}, {ids[2], 1049911895}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*hits)[i].doc_id, expected[i].first);
    EXPECT_EQ(std::bit_cast<uint32_t>((*hits)[i].score), expected[i].second);
  }

  // An unknown workspace is an empty result, not an error.
  auto missing = query_rag_workspace("no-such-workspace", "alpha", 4);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

// Random corpus and queries; the index must answer exactly what the scan answers, before and after
// writes through the store, writes from another connection, and enough deletions to compact it.
TEST_F(RankingTest, IndexEqualsScanAcrossWrites) {
  // The seed is fixed and words are picked with the remainder operator, because the standard
  // library's distributions may give different sequences on different platforms.
  std::mt19937 random(20240611);
  const std::vector<std::string> vocabulary = {
      "Key",   "keys",  "signing", "vault", "rotate", "server", "budget", "report", "alpha", "beta",
      "gamma", "delta", "caf\u00e9", "\u03b4\u03c1\u03cc\u03bc\u03bf\u03c2", "2024", "x",  "a",
      "the",   "of",    "build",  "token", "policy", "month", "Month",  "ROTATE", "node", "mesh"};
  const std::vector<std::string> separators = {" ", " ", " ", ", ", ". ", "\n", " - ", "_", "... "};
  const auto random_text = [&](size_t words) {
    std::string text;
    for (size_t i = 0; i < words; ++i) {
      text += vocabulary[random() % vocabulary.size()];
      text += separators[random() % separators.size()];
    }
    return text;
  };
  std::vector<int64_t> documents;
  for (int i = 0; i < 1400; ++i) {
    const std::string name = "d" + std::to_string(i);
    const size_t words = random() % 7 == 0 ? 200 : 1 + random() % 40;  // some span several chunks
    auto stored = add_indexed_document_in_workspace({"w", name, name, 1, "s", random_text(words)});
    ASSERT_TRUE(stored);
    documents.push_back(stored->id);
  }
  // Shares words with the queries, so an index that mixed workspaces would differ from the scan of
  // "w".
  add_indexed_document_in_workspace({"other", "o", "o", 1, "s", "keys vault alpha"});

  std::vector<std::string> queries = {"", "   ", "x a", "keys", "Signing KEYS vault", "rotate month", "gamma delta",
                                      "caf\u00e9 \u0394\u03a1\u038c\u039c\u039f\u03a3", "unknownword", "keys, vault",
                                      "the budget report of the server"};
  for (int i = 0; i < 12; ++i) queries.push_back(random_text(1 + random() % 5));
  // Scans once per query and cuts that list for the five values of top_k. The cut is limited to
  // the list's length, so a large top_k compares the full answer and 0 an empty one. A failed
  // ASSERT in here leaves the lambda, not the test.
  const auto check_all = [&](const std::string& stage) {
    for (const auto& query : queries) {
      // The scan's answer for a smaller k is a prefix of its full answer (stable sort, then cut).
      const auto scanned = scan("w", query, 100000);
      for (const uint64_t top_k : {uint64_t{0}, uint64_t{1}, uint64_t{4}, uint64_t{25}, uint64_t{100000}}) {
        auto indexed = query_rag_workspace("w", query, top_k);
        ASSERT_TRUE(indexed) << indexed.error();
        const auto prefix = std::vector<RagSearchHit>(
            scanned.begin(), scanned.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(top_k, scanned.size())));
        expect_same(*indexed, prefix, stage + " [" + query + "] k=" + std::to_string(top_k));
      }
    }
  };
  // Querying before the writes matters: the index already exists when rows change, so the later
  // stages test how it follows changes and not just a first build.
  check_all("initial");

  // Deletions and additions through the store.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(delete_indexed_document_by_id(documents[static_cast<size_t>(i) * 7]));
  // These ids are not added to documents, so the last round of deletions leaves these rows in
  // place.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(add_indexed_document_in_workspace({"w", "late", "late", 1, "s", random_text(30)}));
  }
  check_all("after store writes");

  // Another connection writes rows the store itself never would: unreadable and odd embeddings.
  {
    auto database = Database::open(store_database_path());
    ASSERT_TRUE(database);
    // Builds an array of 128 numbers whose first, 1e39, is valid JSON but lies beyond the largest
    // 32-bit float, about 3.4e38.
    std::string huge = "[1e39";
    for (int i = 1; i < 128; ++i) huge += ",0.05";
    huge += "]";
    // The three rows differ only in their embedding, so a difference between their scores can come
    // from nothing else.
    for (const std::string& embedding : {std::string("not json"), std::string("[0.5, 0.5]"), huge}) {
      auto insert = database->prepare(
          "INSERT INTO rag_chunks (workspace_id, doc_id, doc_name, chunk_index, content, embedding_json) "
          "VALUES ('w', 999999, 'foreign', 0, 'Signing keys rotate every month', ?1)");
      ASSERT_TRUE(insert);
      ASSERT_TRUE(insert->bind_all(std::string_view(embedding)).run());
    }
    // The cast makes SQLite store the content as a blob even in a text column, and the embedding
    // is an empty array.
    ASSERT_TRUE(database->execute(
        "INSERT INTO rag_chunks (workspace_id, doc_id, doc_name, chunk_index, content, embedding_json) "
        "VALUES ('w', 999998, 'blob', 0, CAST('keys' AS BLOB), '[]')"));
  }
  check_all("after foreign writes");

  // Enough deletions to compact the index.
  for (size_t i = 0; i < documents.size(); ++i) {
    // Keeps every third document. Some of the others went in the first round, such as index 7, so
    // deleting an id that is already gone has to succeed as well.
    if (i % 3 != 0) {
      ASSERT_TRUE(delete_indexed_document_by_id(documents[i]));
    }
  }
  check_all("after compaction");
}

// Another process writes the workspace between two queries of this one.
TEST_F(RankingTest, WritesOfAnotherProcessReachTheIndex) {
  const auto ids = store_chunks("shared", {"signing keys rotate", "vault tokens", "budget report"});
  // Gets the index of this process in place before the other process changes the rows.
  const auto before = query_rag_workspace("shared", "signing keys vault", 10);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size(), 3U);

  testing::BridgeSession other;
  auto added = other.invoke("ingest_workspace_document_cmd",
                            Json{{"workspaceId", "shared"}, {"name", "new.md"}, {"content", "signing keys in the vault"}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(other.invoke("delete_indexed_document_cmd", Json{{"id", ids[0]}}));

  const auto after = query_rag_workspace("shared", "signing keys vault", 10);
  ASSERT_TRUE(after);
  expect_same(*after, scan("shared", "signing keys vault", 10), "after the other process wrote");
  // One chunk added and one deleted leaves the count at 3, as before, so the size alone would not
  // reveal a stale index. The first place does: "new.md" holds all three query words, whereas a
  // stale index would not know it.
  ASSERT_EQ(after->size(), 3U);
  EXPECT_EQ((*after)[0].doc_name, "new.md");
}

}  // namespace
}  // namespace quorvane::store
