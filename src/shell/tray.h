#pragma once
// The status-bar icon "quorvane-tray" with its three-item menu, published as a StatusNotifierItem
// whose menu is exported on D-Bus (com.canonical.dbusmenu). That protocol reports no left click on the
// icon: hosts open the menu instead, and "Show Quorvane AI" in it shows the window.
#include <filesystem>
#include <functional>
#include <string_view>

#include "shell/app_config.h"

namespace quorvane::shell {

inline constexpr const char* kTrayId = "quorvane-tray";

// Builds the tray for the rest of the process; `on_item` gets "tray_show", "tray_toggle_warm" or
// "tray_quit". `icon` may be null (no image). `icon_folder` receives the icon image file. Failures
// leave the application without a tray.
void build_tray(const IconPixels* icon, const std::filesystem::path& icon_folder,
                std::function<void(std::string_view item_id)> on_item);

}  // namespace quorvane::shell
