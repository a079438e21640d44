// Documents, workspaces and the ways the page files texts.
#include <gtest/gtest.h>

#include "store/database.h"
#include "store/document_ingest.h"
#include "store/documents.h"
#include "store/ingestion.h"
#include "store/memory_journal.h"
#include "store/schema.h"
#include "store/workspaces.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempHome;

// Stores documents and workspaces in a store that each test sets up afresh through its own
// TempHome, then checks what comes back. A test files text through one of the ingest functions,
// compares the returned record field by field, and reads the same data again through the listings,
// the journal or a direct count of chunk rows. Tables of cases run against one store, so later
// cases see the documents of earlier ones, and checks on the newest document rely on listings
// putting it first. Chunk counts follow from the text length, with a new window starting every 550
// characters.
std::string repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// Counts the rows themselves instead of trusting the chunk_count a document reports, so a record
// and its chunks cannot drift apart unnoticed. A document without chunks, or one already deleted,
// gives 0; -1 appears only when the count cannot be read.
int64_t stored_chunks(int64_t document_id) {
  auto database = open_store();
  auto statement = database->prepare("SELECT COUNT(*) FROM rag_chunks WHERE doc_id = ?1");
  statement->bind_all(document_id);
  EXPECT_TRUE(statement->step().value_or(false));
  return statement->integer(0).value_or(-1);
}

TEST(WorkspaceDocuments, SummaryAndSizeRules) {
  TempHome home;
  struct Case {
    std::string content;
    // With no value the size is the byte length of the content; a given value is stored as it is,
    // even 7 for empty content or -5 for one letter.
    std::optional<int64_t> size_bytes;
    std::string summary;
    int64_t size;
    int64_t chunks;
  };
  // The summary is the first line that is not blank, trimmed and cut to 120 characters, while the
  // size counts bytes: 130 times é is 260 bytes, but its summary keeps 120 letters. Blank content
  // falls back to "Document " plus the name and has no chunks. The 240 words are trimmed before
  // the cut, so the summary still ends in the space after its 24th word. Their windows start at 0
  // and 550, and the second already reaches the end.
  const std::vector<Case> cases = {
      {"\r\n  \n  Title line  \r\nbody", std::nullopt, "Title line", 25, 1},
      {" \n\t\n", std::nullopt, "Document n", 4, 0},
      {"", 7, "Document n", 7, 0},
      {"cr\u00e8me", std::nullopt, "cr\u00e8me", 6, 1},
      {"x", -5, "x", -5, 1},
      {repeat("\u00e9", 130), std::nullopt, repeat("\u00e9", 120), 260, 1},
      {repeat("word ", 240), std::nullopt, repeat("word ", 24), 1200, 2},  // trimmed, then cut
  };
  for (const auto& c : cases) {
    const auto stored = ingest_workspace_document("ws", "n", c.content, c.size_bytes);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->summary, c.summary);
    EXPECT_EQ(stored->size_bytes, c.size);
    EXPECT_EQ(stored->chunk_count, c.chunks);
    EXPECT_EQ(stored_chunks(stored->id), c.chunks);
    EXPECT_EQ(stored->path, "n");
    EXPECT_EQ(stored->workspace_id, "ws");
  }
  const auto listed = get_indexed_documents_by_workspace("ws");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), cases.size());
  EXPECT_GT((*listed)[0].id, (*listed)[1].id);  // newest first
  // The newest entry is the last case, the one long enough for two chunks.
  EXPECT_EQ((*listed)[0].chunk_count, 2);
  // Position 0 means the serialised object begins with its id, so the order of the keys is checked
  // as well as their presence.
  EXPECT_EQ(Json((*listed)[0]).dump().find(R"({"id":)"), 0U);
  // Workspace ids are compared with case, so "WS" finds nothing although "ws" holds every document
  // above.
  EXPECT_TRUE(get_indexed_documents_by_workspace("WS")->empty());
}

TEST(WorkspaceDocuments, NewWorkspaceIsCreatedExistingOneKept) {
  TempHome home;
  ASSERT_TRUE(ingest_workspace_document("fresh", "a", "text", std::nullopt));
  ASSERT_TRUE(ingest_workspace_document("coding", "b", "text", std::nullopt));
  const auto workspaces = list_rag_workspaces();
  ASSERT_TRUE(workspaces);
  // Three workspaces exist from the start. Filing into "fresh" adds the fourth, while filing into
  // "coding" adds none.
  ASSERT_EQ(workspaces->size(), 4U);
  EXPECT_EQ(Json(workspaces->back()).dump(),
            R"({"id":"fresh","name":"fresh","description":"Isolated RAG workspace","doc_count":1})");
  // The name is still the seeded one: filing a document into an existing workspace must not
  // overwrite its name with the id, as happens for a new one.
  EXPECT_EQ((*workspaces)[1].name, "Code & Engineering");
  EXPECT_EQ((*workspaces)[1].doc_count, 1);
}

TEST(Workspaces, CreateOrReplace) {
  TempHome home;
  ASSERT_TRUE(ingest_workspace_document("coding", "b", "text", std::nullopt));
  // Empty strings are accepted for all three fields, and the empty id then counts as a workspace
  // of its own in the list below.
  const auto created = create_rag_workspace("", "", "");
  ASSERT_TRUE(created);
  EXPECT_EQ(Json(*created).dump(), R"({"id":"","name":"","description":"","doc_count":0})");
  const auto replaced = create_rag_workspace("coding", "Code", "Mine");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->doc_count, 1);  // the documents that already carry the id
  // Differs from "coding" only in case and must become a separate row instead of replacing it.
  ASSERT_TRUE(create_rag_workspace("Coding", "Other case", ""));
  const auto workspaces = list_rag_workspaces();
  ASSERT_TRUE(workspaces);
  std::vector<std::string> ids;
  for (const auto& workspace : *workspaces) ids.push_back(workspace.id);
  // Replaced rows move to the end (insertion order breaks equal creation times).
  EXPECT_EQ(ids, (std::vector<std::string>{"default", "private-docs", "", "coding", "Coding"}));
  // "coding" was second in the seeded list and is now fourth, behind the workspace with the empty
  // id created just before it was replaced.
  EXPECT_EQ((*workspaces)[3].name, "Code");
  EXPECT_EQ((*workspaces)[3].doc_count, 1);
}

TEST(Documents, DeleteRemovesChunksAndUnknownIdsSucceed) {
  TempHome home;
  const auto stored = ingest_workspace_document("w", "doc", repeat("some words here ", 100), std::nullopt);
  ASSERT_TRUE(stored);
  // The text is 1600 characters long, so windows start at 0, 550 and 1100.
  EXPECT_EQ(stored->chunk_count, 3);
  ASSERT_TRUE(delete_indexed_document_by_id(stored->id));
  EXPECT_EQ(stored_chunks(stored->id), 0);
  // Deleting an id that no document has counts as success, so a repeated delete is harmless to the
  // caller.
  EXPECT_TRUE(delete_indexed_document_by_id(987654));
  // Without a workspace the listing covers all of them, which shows that the delete left nothing
  // behind in any workspace.
  const auto all = get_indexed_documents_by_workspace(std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1U);  // the seed document
  EXPECT_EQ((*all)[0].id, 1);
}

TEST(DocumentIngest, ReferenceNoteNamedAfterThePath) {
  TempHome home;
  struct Case {
    std::string path;
    std::string name;
  };
  // The name is the last real component of the path: trailing slashes and "." are passed over, so
  // "dir/./x.txt/." gives "x.txt". Where nothing usable remains, as for "", "/" or a path ending
  // in "..", the name is "document.pdf".
  for (const Case& c : std::vector<Case>{{"/nowhere/report.pdf", "report.pdf"},
                                         {"", "document.pdf"},
                                         {"/", "document.pdf"},
                                         {"a/b/..", "document.pdf"},
                                         {"dir/notes.md/", "notes.md"},
                                         {"dir/./x.txt/.", "x.txt"}}) {
    EXPECT_TRUE(ingest_document(c.path));
    const auto latest = get_indexed_documents_by_workspace("default");
    ASSERT_TRUE(latest);
    // Listings run newest first, so the front entry is the document this round has just filed.
    const IndexedDoc& document = latest->front();
    EXPECT_EQ(document.name, c.name) << c.path;
    // The path is kept exactly as given, even when the name had to be derived or replaced.
    EXPECT_EQ(document.path, c.path);
    // The file is not needed for this: "/nowhere/report.pdf" is filed like the others, with the
    // same fixed size and a single chunk made from the note.
    EXPECT_EQ(document.size_bytes, 1024);
    EXPECT_EQ(document.summary,
              "Ingested reference document '" + c.name + "'. Available for RAG context retrieval.");
    EXPECT_EQ(document.chunk_count, 1);
  }
  // Looks for the entry of the first case after all the others have run, so later notes must not
  // push earlier ones out of the journal.
  EXPECT_NE(read_local_memory().find(R"({"memory":"Ingested reference document 'report.pdf'.)"), std::string::npos);
}

TEST(DocumentIngest, DataPreviewSummaryAndJournal) {
  TempHome home;
  struct Case {
    std::string content;
    std::optional<int64_t> size_bytes;
    std::string preview;
    int64_t size;
  };
  const std::string exact = repeat("\u00e9", 159) + "\n";
  // The preview trims the content, turns each line feed into a space and keeps 160 characters,
  // adding "..." only when something was cut. In the first case 158 letters, a space and "b" make
  // exactly 160, so no dots follow, while the size still counts all 164 bytes. A carriage return
  // stays in place, and a given size of 0 is kept and not taken for a missing one.
  const std::vector<Case> cases = {
      {"  " + repeat("a", 158) + "\nb  ", std::nullopt, repeat("a", 158) + " b", 164},
      {repeat("\u00e9", 161), std::nullopt, repeat("\u00e9", 160) + "...", 322},
      {"x\n" + repeat("y", 200), std::nullopt, "x " + repeat("y", 158) + "...", 202},
      {" \n \n", std::nullopt, "Binary document content indexed for local RAG embedding.", 4},
      {"line\r\nnext", 0, "line\r next", 0},
  };
  for (const auto& c : cases) {
    const auto stored = ingest_document_data("file.txt", c.content, c.size_bytes);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->summary, "Ingested 'file.txt': " + c.preview);
    EXPECT_EQ(stored->size_bytes, c.size);
    EXPECT_EQ(stored->path, "file.txt");
    EXPECT_EQ(stored->workspace_id, "default");
    // The expected text is encoded as JSON first because the journal holds it in that form; the
    // carriage return of the last case would not be found unescaped.
    EXPECT_NE(read_local_memory().find(dump_json(Json("Indexed Document [file.txt]: " + c.preview))),
              std::string::npos);
  }
  // The whole content is chunked and embedded, not just the summary line.
  const auto long_document = ingest_document_data("long.txt", repeat("paragraph text ", 200), std::nullopt);
  ASSERT_TRUE(long_document);
  // The 3000 characters give windows at 0, 550, 1100, 1650, 2200 and 2750. The preview alone would
  // fit in one.
  EXPECT_EQ(long_document->chunk_count, 6);
  EXPECT_EQ(stored_chunks(long_document->id), 6);
}

}  // namespace
}  // namespace quorvane::store
