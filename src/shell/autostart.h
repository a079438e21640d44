#pragma once
// "Launch on Startup": a freedesktop autostart entry ($XDG_CONFIG_HOME/autostart/quorvane.desktop)
// that starts the installed executable when the user logs in. It belongs to the shell, which knows the
// executable it runs from; the page reaches it through the bridge script's `desktop` object, whose
// calls arrive as the reserved names below and never reach the command dispatcher.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace quorvane::shell {

inline constexpr std::string_view kDesktopCallPrefix = "desktop:";

// $XDG_CONFIG_HOME/autostart/quorvane.desktop, else ~/.config/autostart/quorvane.desktop.
std::filesystem::path autostart_entry_path();

// The entry's text for `executable`; refused for a path a desktop entry cannot hold (a line break).
Result<std::string> autostart_entry(const std::filesystem::path& executable);

// Writes (whole, through a temporary file) or removes the entry; answers whether it is present now.
Result<bool> set_launch_on_startup(bool enabled, const std::filesystem::path& executable);
bool launch_on_startup_enabled();

// Answers a page call of the desktop channel ("desktop:launch_on_startup",
// "desktop:set_launch_on_startup" {enabled}); nullopt for a name that is not one.
std::optional<Result<Json>> answer_desktop_call(std::string_view name, const Json& arguments,
                                                const std::filesystem::path& executable);

}  // namespace quorvane::shell
