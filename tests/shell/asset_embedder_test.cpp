// The asset embedder run on small page folders: every HTML document gets its own policy file, and the
// build stops when a document has none or the app page's policy would refuse a script.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// SHA-256 source of "console.log(1)".
constexpr const char* kScriptHash = "'sha256-CihokcEcBW4atb/CW/XWsvWwbTjqwQlE9nj9ii5ww5M='";

// Creates the parent folders first, since a file stream does not, and replaces what the file held
// before. SetUp can therefore run again over the same folder.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A status of -1 means there was no normal exit: the pipe could not be opened, or the process was
// ended by a signal.
struct EmbedderRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

// Lays out a complete, valid page folder with its policies in a temporary folder, then runs the
// real embedder program on it. Each test starts from a build that would succeed and changes only
// what it examines.
class AssetEmbedderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write(dist() / "index.html", "<div id=root></div>");
    write(dist() / "artifact.html", "<script>document.title = 'x'</script>");
    write(dist() / "help" / "guide.html", "<p>guide</p>");
    write(dist() / "assets" / "app.js", "console.log(1)");
    // A policy's file name follows its page's path: index.html uses csp.txt, and help/guide.html
    // uses csp-help-guide.txt with the slash turned into a dash. This one ends in a newline, which
    // must not show up in the generated table.
    write(meta() / "csp.txt", std::string("default-src 'self'; script-src 'self' ") + kScriptHash + "\n");
    write(meta() / "csp-artifact.txt", "default-src 'none'; script-src 'unsafe-inline'");
    write(meta() / "csp-help-guide.txt", "default-src 'none'");
  }

  fs::path dist() const { return dir_.path() / "dist"; }
  fs::path meta() const { return dir_.path() / "dist-meta"; }
  fs::path generated() const { return dir_.path() / "assets.cpp"; }

  EmbedderRun embed() const {
    // The single quotes keep a path with spaces in one piece for the shell, and 2>&1 puts the
    // complaints into the same pipe as the normal output.
    const std::string command = std::string("'") + QUORVANE_ASSET_EMBEDDER + "' '" + dist().string() + "' '" +
                                meta().string() + "' '" + generated().string() + "' '" +
                                (dir_.path() / "assets.blob").string() + "' 2>&1";
    EmbedderRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer{};
    while (const size_t read = fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), read);
    // The pipe is read to its end before pclose waits, so the program cannot stall on a full pipe.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  quorvane::testing::TempDir dir_;
};

TEST_F(AssetEmbedderTest, EveryHtmlDocumentCarriesItsOwnPolicy) {
  const EmbedderRun run = embed();
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string table = read(generated());
  // The closing quote and brace directly after the hash show that the row holds this policy and
  // nothing more. The script row checked last closes right after its type, which leaves no room
  // for a policy.
  const std::string app_policy = std::string("\"text/html\", \"default-src 'self'; script-src 'self' ") + kScriptHash + "\"}";
  EXPECT_NE(table.find(app_policy), std::string::npos) << table;
  EXPECT_NE(table.find("\"text/html\", \"default-src 'none'; script-src 'unsafe-inline'\"}"), std::string::npos);
  EXPECT_NE(table.find("\"text/html\", \"default-src 'none'\"}"), std::string::npos);
  EXPECT_NE(table.find("\"text/javascript\"}"), std::string::npos) << "a script carries no policy";
}

TEST_F(AssetEmbedderTest, TheBuildStopsWithoutAPolicyOrWithAStaleOne) {
  const struct {
    const char* name;
    const char* file;
    const char* content;  // nullptr: the file is removed
    const char* complaint;
  } cases[] = {
      {"a document without its policy", "csp-artifact.txt", nullptr, "no policy for /artifact.html"},
      {"a nested document without its policy", "csp-help-guide.txt", nullptr, "no policy for /help/guide.html"},
      {"a script missing from the app page's policy", "csp.txt", "default-src 'self'; script-src 'self'",
       "lacks the hash"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Restores every page and policy file, so a file removed by the previous case is back and each
    // case has just one thing wrong.
    SetUp();
    if (entry.content == nullptr) {
      fs::remove(meta() / entry.file);
    } else {
      write(meta() / entry.file, entry.content);
    }
    const EmbedderRun run = embed();
    // The exact value 1 tells a reported complaint from the -1 of a run that crashed or never
    // started.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(entry.complaint), std::string::npos) << run.output;
  }
}

}  // namespace
