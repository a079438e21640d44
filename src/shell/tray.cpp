#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <array>
#include <string>

#include "common/data_dir.h"
#include "common/output.h"
#include "common/whole_file.h"

namespace quorvane::shell {
namespace {

struct MenuEntry {
  const char* id;
  const char* text;
};

constexpr std::array<MenuEntry, 3> kMenuItems{{
    {"tray_show", "Show Quorvane AI"},
    {"tray_toggle_warm", "Toggle Keep Warm on Close"},
    {"tray_quit", "Quit Quorvane AI"},
}};

constexpr const char* kTooltip = "Quorvane AI \u2014 Sovereign Local Node";

// The indicator shows icons by name from a folder; the monogram is written there as a PNG.
bool write_icon(const IconPixels& icon, const std::filesystem::path& folder) {
  create_private_directories(folder);
  GBytes* bytes = g_bytes_new(icon.data(), icon.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
  g_bytes_unref(bytes);
  gchar* png = nullptr;
  gsize png_size = 0;
  const gboolean encoded = gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // Written whole: the indicator host may read the icon at any moment, also while a second start writes it.
  const bool saved = encoded == TRUE &&
                     write_whole_file(folder / (std::string(kTrayId) + ".png"), std::string_view(png, png_size), 0644);
  g_free(png);
  return saved;
}

}  // namespace

void build_tray(const IconPixels* icon, const std::filesystem::path& icon_folder,
                std::function<void(std::string_view item_id)> on_item) {
  auto* handler = new std::function<void(std::string_view)>(std::move(on_item));  // lives with the tray
  GtkWidget* menu = gtk_menu_new();
  for (const MenuEntry& entry : kMenuItems) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text);
    g_object_set_data(G_OBJECT(item), "quorvane-item-id", const_cast<char*>(entry.id));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "quorvane-item-id"));
                       (*static_cast<std::function<void(std::string_view)>*>(data))(id);
                     }),
                     handler);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);

  AppIndicator* indicator = app_indicator_new(kTrayId, "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, kTooltip);
  if (icon != nullptr && write_icon(*icon, icon_folder)) {
    app_indicator_set_icon_theme_path(indicator, icon_folder.c_str());
    app_indicator_set_icon_full(indicator, kTrayId, kTooltip);
  }
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator stays for the whole process; no handle is kept.
}

}  // namespace quorvane::shell
