// Launch on Startup: the autostart entry's text, its writing and removal, and the page's desktop calls.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/autostart.h"
#include "support/scoped_environment.h"
#include "support/temp_home.h"

namespace quorvane::shell {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempDir;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Cuts out the text from "Exec=" up to the end of that line. The entry must contain such a line,
// because substr throws when the search finds nothing.
std::string exec_line(const std::string& entry) {
  const auto start = entry.find("Exec=");
  return entry.substr(start, entry.find('\n', start) - start);
}

TEST(Autostart, ExecQuotesThePathAsDesktopEntriesRequire) {
  struct Case {
    const char* path;
    const char* exec;
  };
  // Two layers of escaping apply. A quote, dollar sign, backtick or backslash first gets a
  // backslash inside the quoted argument, then each backslash is doubled for the file. A quote
  // thus becomes two backslashes and a quote, and a single backslash becomes four. A percent sign
  // is doubled, since it would otherwise start a field code.
  for (const Case& c : std::initializer_list<Case>{
           {"/usr/bin/quorvane", R"(Exec="/usr/bin/quorvane")"},
           {"/opt/My Apps/quorvane", R"(Exec="/opt/My Apps/quorvane")"},
           {"/opt/a\"b/q", R"(Exec="/opt/a\\"b/q")"},
           {"/opt/$HOME`x`/q", R"(Exec="/opt/\\$HOME\\`x\\`/q")"},
           {"/opt/back\\slash/q", R"(Exec="/opt/back\\\\slash/q")"},
           {"/opt/100%/q", R"(Exec="/opt/100%%/q")"},
       }) {
    auto entry = autostart_entry(c.path);
    ASSERT_TRUE(entry) << c.path;
    EXPECT_EQ(exec_line(*entry), c.exec) << c.path;
    EXPECT_TRUE(entry->starts_with("[Desktop Entry]\nType=Application\nName=Quorvane AI\n"));
  }
  // A line break would end the Exec line early, so such a path gives no entry at all, just like an
  // empty one.
  EXPECT_FALSE(autostart_entry("/opt/line\nbreak/q"));
  EXPECT_FALSE(autostart_entry(""));
}

TEST(Autostart, WritesAndRemovesTheEntryUnderTheConfigHome) {
  TempDir dir;
  // Points the config home at the temporary folder, so the test does not touch the user's real
  // autostart entry.
  ScopedEnvironment environment({{"XDG_CONFIG_HOME", dir.path().string()}});
  const fs::path entry = dir.path() / "autostart" / "quorvane.desktop";
  EXPECT_EQ(autostart_entry_path(), entry);
  EXPECT_FALSE(launch_on_startup_enabled());

  // The call returns the state it reached, so true here and false after the removal are both
  // successes. A failure has no value, only an error text.
  EXPECT_EQ(set_launch_on_startup(true, "/usr/bin/quorvane"), true);
  EXPECT_EQ(read_text(entry), *autostart_entry("/usr/bin/quorvane"));
  EXPECT_TRUE(launch_on_startup_enabled());
  // The entry is complete under its final name, with no partial file left beside it.
  EXPECT_FALSE(fs::exists(entry.string() + ".part"));
  EXPECT_EQ(set_launch_on_startup(true, "/usr/bin/quorvane"), true);  // again: same entry

  EXPECT_EQ(set_launch_on_startup(false, "/usr/bin/quorvane"), false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(set_launch_on_startup(false, "/usr/bin/quorvane"), false);  // nothing to remove

  // A config home that cannot hold the folder: the error names it.
  std::ofstream(dir.path() / "file") << "x";
  // The config home is now a regular file, so no autostart folder can be created under it.
  ScopedEnvironment blocked({{"XDG_CONFIG_HOME", (dir.path() / "file").string()}});
  const auto refused = set_launch_on_startup(true, "/usr/bin/quorvane");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not create ")) << refused.error();
}

TEST(Autostart, FallsBackToDotConfigInHome) {
  TempDir dir;
  ScopedEnvironment environment({{"HOME", dir.path().string()}});
  // The variable has to be removed because it takes precedence over HOME whenever it holds an
  // absolute path.
  environment.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(autostart_entry_path(), dir.path() / ".config" / "autostart" / "quorvane.desktop");
  // A relative config home is ignored as if it were unset, so the path is the same as before.
  ScopedEnvironment relative({{"XDG_CONFIG_HOME", "relative/path"}});
  EXPECT_EQ(autostart_entry_path(), dir.path() / ".config" / "autostart" / "quorvane.desktop");
}

TEST(Autostart, AnswersThePageDesktopCalls) {
  TempDir dir;
  ScopedEnvironment environment({{"XDG_CONFIG_HOME", dir.path().string()}});
  const fs::path exe = "/usr/bin/quorvane";
  EXPECT_EQ(answer_desktop_call("desktop:launch_on_startup", Json::object(), exe), Result<Json>(Json(false)));
  EXPECT_EQ(answer_desktop_call("desktop:set_launch_on_startup", {{"enabled", true}}, exe), Result<Json>(Json(true)));
  EXPECT_EQ(answer_desktop_call("desktop:launch_on_startup", Json::object(), exe), Result<Json>(Json(true)));
  // The setting is already on, so a bad call that switched it off would show below. Missing,
  // non-boolean and non-object arguments still get an answer, one that tests false, whereas names
  // outside the desktop calls get none.
  for (const Json& bad : {Json::object(), Json{{"enabled", "yes"}}, Json::array()}) {
    const auto answer = answer_desktop_call("desktop:set_launch_on_startup", bad, exe);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(*answer) << bad.dump();
  }
  EXPECT_TRUE(launch_on_startup_enabled()) << "a refused call changes nothing";
  EXPECT_FALSE(answer_desktop_call("desktop:other", Json::object(), exe).has_value());
  EXPECT_FALSE(answer_desktop_call("fetch_tasks", Json::object(), exe).has_value());
}

}  // namespace
}  // namespace quorvane::shell
