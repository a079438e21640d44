// Folder indexing over small real trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "store/database.h"
#include "store/documents.h"
#include "store/folder_index.h"
#include "store/ingestion.h"
#include "store/schema.h"
#include "support/bridge_session.h"
#include "support/temp_home.h"

namespace quorvane::store {
namespace {

using testing::TempDir;
using testing::TempHome;
namespace fs = std::filesystem;

// Builds small folder trees on disk, indexes them into the workspace "code" and checks which files
// became documents. Tests create files with write, call index, whose result is the number of
// documents added or replaced by that call, and then look the documents up by their name relative
// to the folder. Many tests index the same tree repeatedly: the store remembers earlier calls, so
// an unchanged tree must give 0. The folder itself comes into being with the first write.
class FolderIndexTest : public ::testing::Test {
 protected:
  // Writes in binary mode so that sizes are exactly the bytes given. The stream is a temporary and
  // closes at the end of the statement, so the content is on disk before the next index call reads
  // it.
  void write(const std::string& relative, const std::string& content) {
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  // One level below the temporary folder, which leaves room beside it for paths that must not
  // belong to the indexed tree.
  fs::path root() const { return folder_.path() / "project"; }
  std::string root_text() const { return root().string(); }

  // A failed call is reported as a test failure and then counts as 0, so the caller can carry on.
  uint64_t index() {
    auto added = index_directory_with_gitignore("code", root_text());
    EXPECT_TRUE(added) << added.error();
    return added.value_or(0);
  }
  // Being a set, it hides a name filed twice; tests that care compare its size with the number
  // index returned.
  std::set<std::string> names() {
    std::set<std::string> found;
    const auto documents = get_indexed_documents_by_workspace("code");
    EXPECT_TRUE(documents);
    for (const auto& document : *documents) found.insert(document.name);
    return found;
  }
  IndexedDoc document_named(const std::string& name) {
    const auto documents = get_indexed_documents_by_workspace("code");
    for (const auto& document : *documents) {
      if (document.name == name) return document;
    }
    // Marks the test as failed but still returns an empty record, so the remaining checks run and
    // show their own differences.
    ADD_FAILURE() << "no document " << name;
    return {};
  }

  // The store lives apart from the tree being indexed, so its own files never turn up among the
  // documents.
  TempHome home_;
  TempDir folder_;
};

TEST_F(FolderIndexTest, MissingFolderOrFileIsTheOnlyError) {
  for (const std::string& path : {std::string(""), (folder_.path() / "absent").string()}) {
    EXPECT_EQ(index_directory_with_gitignore("code", path).error(), "Directory does not exist: " + path);
  }
  write("a.txt", "text");
  // A path that leads to a file gets the same message as one that leads nowhere.
  EXPECT_EQ(index_directory_with_gitignore("code", (root() / "a.txt").string()).error(),
            "Directory does not exist: " + (root() / "a.txt").string());
  fs::create_directories(folder_.path() / "empty");
  // An existing folder with nothing in it is a success with 0 documents, not an error.
  EXPECT_EQ(index_directory_with_gitignore("code", (folder_.path() / "empty").string()), 0U);
}

TEST_F(FolderIndexTest, KindsSizesAndSkipRules) {
  // The extension counts in any case, and it must be there: "noext", "trailing." and ".env" are
  // passed over.
  write("README.MD", "# Readme");
  write(".env", "SECRET=1");
  write("app.config.json", "{}");
  write("noext", "text");
  write("trailing.", "text");
  write("image.png", "png");
  write("empty.txt", "");
  // The size limit includes its bound: 256000 bytes are indexed, 256001 are not, and an empty file
  // is skipped.
  write("exact.txt", std::string(256000, 'a'));
  write("over.txt", std::string(256001, 'a'));
  // The last byte is not valid UTF-8, so the file is skipped although its extension is accepted.
  write("latin1.txt", "caf\xe9");
  write("blank.md", "  \n \n");
  write("src/main.rs", "\n\n  fn main() {}  \nrest");
  write("deep/node_modules/lib.js", "x");
  write("a/b/target/out.rs", "x");
  // Built-in folder names match with exact case and at any depth, so "Build" is walked while
  // "build" and "a/b/target" are not.
  write("Build/kept.py", "print()");
  write("build/skipped.py", "print()");
  write(".git/config.toml", "x");
  write("logs/app.txt", "x");
  write("nested/secrets/key.txt", "x");
  write("secrets", "not a folder but the name matches");
  write("*.log", "exact names only");
  write("!keep/skipped.txt", "no negation: the line names this folder");
  write("sub/.gitignore", "kept.txt\n");
  write("sub/kept.txt", "a nested .gitignore has no effect");
  write("out/kept.txt", "a leading slash matches nothing");
  // Each line is trimmed, carriage return included, and loses a trailing slash; what is left must
  // equal a file or folder name exactly. So "  logs/  " skips "logs", "secrets/" also reaches
  // "nested/secrets", and "*.log" matches only something with that literal name.
  write(".gitignore", "# comment\n\n  logs/  \r\nsecrets/\n*.log\n/out\n!keep\n");

  EXPECT_EQ(index(), 8U);
  EXPECT_EQ(names(), (std::set<std::string>{"README.MD", "app.config.json", "exact.txt", "blank.md", "src/main.rs",
                                            "Build/kept.py", "sub/kept.txt", "out/kept.txt"}));
  const IndexedDoc main_rs = document_named("src/main.rs");
  EXPECT_EQ(main_rs.path, (root() / "src/main.rs").string());
  EXPECT_EQ(main_rs.summary, "fn main() {}");
  // The whole file counts, not the trimmed line: two line feeds, two spaces, 12 characters of
  // code, two spaces, a line feed and "rest" make 23.
  EXPECT_EQ(main_rs.size_bytes, 23);
  const IndexedDoc blank = document_named("blank.md");
  // A file of blanks is still filed, with a summary made from its name and no chunks to search.
  EXPECT_EQ(blank.summary, "Source file: blank.md");
  EXPECT_EQ(blank.chunk_count, 0);
  EXPECT_EQ(index(), 0U);  // unchanged: nothing new
}

TEST_F(FolderIndexTest, CapOf120PerCallAndReplacementOnSizeChange) {
  for (int i = 0; i < 130; ++i) write("f" + std::to_string(i) + ".txt", "file number " + std::to_string(i));
  EXPECT_EQ(index(), 120U);
  // Files already indexed do not use up the limit; otherwise the second call could stop at the
  // same 120 and never reach the last ten.
  EXPECT_EQ(index(), 10U);
  EXPECT_EQ(index(), 0U);

  const IndexedDoc before = document_named("f7.txt");
  // Changes are noticed by size alone. Both texts are 13 bytes, so the stored document keeps the
  // old content.
  write("f7.txt", "file number 8");  // same length: left alone
  EXPECT_EQ(index(), 0U);
  write("f7.txt", "file number seven, longer");
  EXPECT_EQ(index(), 1U);
  const IndexedDoc after = document_named("f7.txt");
  // A larger id shows that the old document was replaced by a new row, while the total of 130
  // below shows that the old one is gone.
  EXPECT_GT(after.id, before.id);
  EXPECT_EQ(after.summary, "file number seven, longer");
  EXPECT_EQ(names().size(), 130U);

  // Documents filed by the other commands keep their names as paths and are never replaced.
  ASSERT_TRUE(add_indexed_document_in_workspace({"code", "f1.txt", "f1.txt", 1, "s", "other"}));
  EXPECT_EQ(index(), 0U);
}

TEST_F(FolderIndexTest, NamesThatAreNotUtf8KeepTheirOwnDocuments) {
  // Four names that all read "a\uFFFD.txt" once their invalid bytes are replaced; two of the files
  // have the same size.
  write("a\xff.txt", "one");
  write("a\xfe.txt", "two two");
  write("a\xfd.txt", "same");
  write("a\xfc.txt", "also");
  testing::BridgeSession bridge;
  const Json arguments{{"workspaceId", "code"}, {"dirPath", root_text()}};
  EXPECT_EQ(bridge.invoke("index_directory_with_gitignore_cmd", arguments), Json(4));
  // If two of the files were taken for the same document, each call would find the other one's
  // size and replace it again, so the count would never settle at 0.
  for (int call = 0; call < 10; ++call) EXPECT_EQ(bridge.invoke("index_directory_with_gitignore_cmd", arguments), Json(0));
  EXPECT_EQ(get_indexed_documents_by_workspace("code")->size(), 4U);

  // One of them changes size: exactly one document is replaced.
  write("a\xfe.txt", "two two two");
  EXPECT_EQ(bridge.invoke("index_directory_with_gitignore_cmd", arguments), Json(1));
  EXPECT_EQ(bridge.invoke("index_directory_with_gitignore_cmd", arguments), Json(0));
  EXPECT_EQ(get_indexed_documents_by_workspace("code")->size(), 4U);
}

TEST_F(FolderIndexTest, LongFilesStoreTheirFirst100000Characters) {
  std::string text;
  while (text.size() < 150000) text += "line of source text " + std::to_string(text.size()) + "\n";
  // Below the size limit for files but above the limit for stored text. The text is plain ASCII,
  // so bytes and characters agree.
  text.resize(150000);
  write("big.txt", text);
  EXPECT_EQ(index(), 1U);
  const IndexedDoc big = document_named("big.txt");
  // The size is that of the file on disk, although only the first 100,000 characters are cut into
  // chunks.
  EXPECT_EQ(big.size_bytes, 150000);
  // 100,000 characters: windows start every 550, the last one reaching the end.
  EXPECT_EQ(big.chunk_count, 182);
  auto database = open_store();
  auto last = database->prepare("SELECT content FROM rag_chunks WHERE doc_id = ?1 ORDER BY chunk_index DESC LIMIT 1");
  last->bind_all(big.id);
  ASSERT_TRUE(last->step().value_or(false));
  // Every line of the text carries its own offset, so only a chunk that really ends at character
  // 100,000 can match here.
  EXPECT_TRUE(text.substr(0, 100000).ends_with(*last->text(0)));
}

TEST_F(FolderIndexTest, LinksStayInsideAndLoopsEnd) {
  write("real/inside.md", "inside");
  write("real/deeper/more.md", "more");
  TempDir outside;
  std::ofstream(outside.path() / "secret.md") << "outside the folder";
  fs::create_directory_symlink(root() / "real", root() / "alias");     // a second way to the same folder
  fs::create_directory_symlink(root(), root() / "real/deeper/loop");   // a cycle back to the top
  fs::create_directory_symlink(outside.path(), root() / "escape");     // leaves the folder
  fs::create_symlink(outside.path() / "secret.md", root() / "linked-secret.md");
  fs::create_symlink(root() / "real/inside.md", root() / "linked-inside.md");
  fs::create_symlink(root() / "missing.md", root() / "dangling.md");
  ASSERT_EQ(::mkfifo((root() / "pipe.md").c_str(), 0600), 0);  // reading it would block
  fs::create_directories(root() / "folder.md");                 // a directory where a file is expected

  const uint64_t added = index();
  const auto found = names();
  // Equal numbers mean that no document was added twice under the same name.
  EXPECT_EQ(added, found.size());
  EXPECT_TRUE(found.contains("linked-inside.md"));
  EXPECT_EQ(found.count("linked-secret.md") + found.count("escape/secret.md"), 0U);
  // Each real folder once, under whichever name the walk met first.
  const size_t inside = found.count("real/inside.md") + found.count("alias/inside.md");
  const size_t more = found.count("real/deeper/more.md") + found.count("alias/deeper/more.md");
  EXPECT_EQ(inside, 1U);
  EXPECT_EQ(more, 1U);
  // Folders are visited once, but a link to a file inside is filed beside its target: one
  // "inside.md", one "more.md" and "linked-inside.md". The pipe, the dangling link and the folder
  // named like a file add nothing.
  EXPECT_EQ(found.size(), 3U);
}

TEST_F(FolderIndexTest, SkipRulesLookOnlyBelowTheFolder) {
  // A project kept inside a folder called "build" (and listed in its own .gitignore) still indexes.
  const fs::path inner = folder_.path() / "build" / "project";
  fs::create_directories(inner);
  std::ofstream(inner / "main.py") << "print('hi')";
  std::ofstream(inner / ".gitignore") << "project\n";
  auto added = index_directory_with_gitignore("code", inner.string());
  ASSERT_TRUE(added);
  // Only main.py is added. The names "build" and "project" belong to the path leading to the
  // folder, and the rules are applied just to what lies below it.
  EXPECT_EQ(*added, 1U);
}

}  // namespace
}  // namespace quorvane::store
