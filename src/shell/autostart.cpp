/*
 * Turns the startup setting into the presence or absence of one desktop entry file. Page calls
 * come in by name, are checked for their arguments, and then write, remove or look for that file.
 * No state is kept in memory, so each query asks the file system again. Failures travel back as
 * error text for the page.
 */
#include "shell/autostart.h"

#include <cstdlib>
#include <system_error>

#include <unistd.h>

#include "common/whole_file.h"

namespace quorvane::shell {
namespace fs = std::filesystem;
namespace {

// Exec= quoting as freedesktop .desktop files want it: the path in double quotes with '"', '`', '$' and
// '\' escaped by a backslash, then the string escape (every backslash doubled) and '%' doubled.
std::string exec_value(const std::string& path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  // This pass has to come second, because it must also double the backslashes added above. A path
  // /opt/a$b first becomes "/opt/a\$b" and then "/opt/a\\$b"; one backslash in the path ends up as
  // four.
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

fs::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative value is ignored, as the XDG base directory rules ask. Without HOME the
  // result is relative to the working directory.
  if (xdg != nullptr && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : ".") / ".config";
}

}  // namespace

fs::path autostart_entry_path() { return config_home() / "autostart" / "quorvane.desktop"; }

Result<std::string> autostart_entry(const fs::path& executable) {
  const std::string path = executable.string();
  // A line break would end the Exec line early and make the rest of the path a line of its own.
  if (path.empty() || path.find_first_of("\n\r") != std::string::npos) {
    return fail("The program's path cannot be written into an autostart entry.");
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvane AI\n"
         "Comment=Start Quorvane AI when you log in\n"
         "Exec=" + exec_value(path) + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<bool> set_launch_on_startup(bool enabled, const fs::path& executable) {
  const fs::path entry = autostart_entry_path();
  std::error_code error;
  if (!enabled) {
    // Removing a file that does not exist sets no error, so switching off twice succeeds.
    fs::remove(entry, error);
    if (error) return fail("Could not remove " + entry.string() + ": " + error.message());
    return false;
  }
  auto text = autostart_entry(executable);
  if (!text) return fail(text.error());
  // Directories that already exist are not an error here.
  fs::create_directories(entry.parent_path(), error);
  if (error) return fail("Could not create " + entry.parent_path().string() + ": " + error.message());
  if (auto written = write_whole_file(entry, *text, 0644); !written) {
    return fail("Could not write " + entry.string() + ": " + written.error());
  }
  return true;
}

bool launch_on_startup_enabled() {
  std::error_code error;
  // Only the file's presence counts, not its content. The error_code overload keeps a failed
  // lookup from throwing; it reads as disabled.
  return fs::is_regular_file(autostart_entry_path(), error);
}

// The two layers mean different things: nullopt lets the caller try the name elsewhere, while a
// failed Result is already the final answer to a desktop call.
std::optional<Result<Json>> answer_desktop_call(std::string_view name, const Json& arguments, const fs::path& executable) {
  if (name == "desktop:launch_on_startup") return Result<Json>(Json(launch_on_startup_enabled()));
  if (name == "desktop:set_launch_on_startup") {
    // The end iterator only stands in for a non-object, which the next test rejects before looking
    // at it.
    const auto enabled = arguments.is_object() ? arguments.find("enabled") : arguments.end();
    if (!arguments.is_object() || enabled == arguments.end() || !enabled->is_boolean()) {
      return Result<Json>(fail("set_launch_on_startup needs the boolean `enabled`"));
    }
    auto now = set_launch_on_startup(enabled->get<bool>(), executable);
    if (!now) return Result<Json>(fail(now.error()));
    return Result<Json>(Json(*now));
  }
  return std::nullopt;
}

}  // namespace quorvane::shell
