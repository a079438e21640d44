// The start-up benchmark's reference: a bare WebKitGTK window showing the same embedded page, with
// nothing of the application around it (no bridge, tray, dispatcher or persistent website data).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/asset_scheme.h"
#include "shell/embedded_assets.h"
#include "shell/first_paint_probe.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  quorvane::shell::register_asset_scheme(context, quorvane::shell::embedded_asset_table());
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (quorvane::shell::first_paint_probe_requested()) quorvane::shell::report_first_paint(view);
  webkit_web_view_load_uri(view, "quorvane://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
