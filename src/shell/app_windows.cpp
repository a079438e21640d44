/*
 * Keeps the list of open windows and carries each one from creation to destruction. The main
 * window, its view and its list entry are made together, while a pop-out starts as a bare view and
 * gets its window and entry when WebKit reports it ready to show. Closing by the user and closing
 * by the page both pass through close_requested(); the destroy signal then drops the entry and,
 * once the list is empty, runs the last-window callback. Signal handlers get this object as a raw
 * pointer, so it must outlive its windows and views.
 */
#include "shell/app_windows.h"

#include <algorithm>

#include "bridge/process_flags.h"
#include "common/output.h"
#include "shell/app_origin.h"
#include "shell/page_policies.h"
#include "shell/window_fit.h"

namespace quorvane::shell {
namespace {

// g_bytes_new() copies the pixels and the pixbuf keeps its own reference to that copy, so ours can
// be dropped at once. The caller owns the returned pixbuf.
GdkPixbuf* icon_pixbuf(const IconPixels& pixels) {
  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The work area of the monitor a new window opens on: the primary one, else the first; none without a
// monitor.
bool new_window_work_area(ScreenArea& area) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return false;
  GdkRectangle work_area{};
  gdk_monitor_get_workarea(monitor, &work_area);
  area = ScreenArea{work_area.x, work_area.y, work_area.width, work_area.height};
  // An empty work area counts as no monitor, so new_toplevel() falls back to the unfitted size.
  return area.width > 0 && area.height > 0;
}

}  // namespace

// The configuration, environment and event sink are held by reference and must outlive this
// object.
AppWindows::AppWindows(const AppConfig& config, const WebEnvironment& environment, bridge::EventSink& events,
                       std::function<void()> on_last_window_closed)
    : config_(config), environment_(environment), events_(events),
      on_last_window_closed_(std::move(on_last_window_closed)) {}

GtkWindow* AppWindows::new_toplevel(int width, int height, bool centered) const {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config_.main_window.title.c_str());
  const WindowSize minimum{config_.main_window.min_width, config_.main_window.min_height};
  // A small screen gets a window that fits it, so the bottom of the page (where notices show) is in view.
  ScreenArea work_area;
  if (new_window_work_area(work_area)) {
    const ScreenArea placed = fit_window({width, height}, minimum, work_area);
    gtk_window_set_default_size(window, placed.width, placed.height);
    if (centered) gtk_window_move(window, placed.x, placed.y);
  } else {
    gtk_window_set_default_size(window, width, height);
    // Without a work area there are no coordinates to move to, so GTK is asked to centre the
    // window instead.
    if (centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  GdkGeometry limits{};
  limits.min_width = minimum.width;
  limits.min_height = minimum.height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = icon_pixbuf(config_.default_window_icon);
  gtk_window_set_icon(window, icon);
  // The window holds its own reference to the icon; this drops the one icon_pixbuf() returned.
  g_object_unref(icon);
  return window;
}

void AppWindows::create_main_window() {
  const WindowConfig& settings = config_.main_window;
  GtkWindow* window = new_toplevel(settings.width, settings.height, settings.centered);
  WebKitWebView* view = create_app_view(environment_);
  // Adopting comes before loading, so the policy and permission handlers are already connected
  // when the first navigation starts.
  adopt(window, view, true);
  webkit_web_view_load_uri(view, app_start_uri(settings).c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
}

WebKitWebView* AppWindows::main_view() const {
  const auto found = std::find_if(windows_.begin(), windows_.end(), [](const Window& entry) { return entry.is_main; });
  return found == windows_.end() ? nullptr : found->view;
}

void AppWindows::show_main_window() {
  const auto found = std::find_if(windows_.begin(), windows_.end(), [](const Window& entry) { return entry.is_main; });
  if (found == windows_.end()) return;
  // The three calls undo different states: hidden by a warm-standby close, minimised, or lying
  // behind other windows.
  gtk_widget_show(GTK_WIDGET(found->window));
  gtk_window_deiconify(found->window);
  gtk_window_present(found->window);
}

void AppWindows::hide_all() {
  for (const Window& entry : windows_) gtk_widget_hide(GTK_WIDGET(entry.window));
  // The hide requests may still sit in the display connection's buffer, and with the loop over
  // nothing else is sure to send them.
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void AppWindows::evaluate_in_app_views(const std::string& script) {
  for (const Window& entry : windows_) {
    const char* uri = webkit_web_view_get_uri(entry.view);
    // A view that has loaded nothing yet has no address, and one showing a foreign page must not
    // receive the app's script.
    if (uri == nullptr || !is_app_uri(uri)) continue;
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

WebKitWebView* AppWindows::create_popout(WebKitWebView* opener) {
  WebKitWebView* view = create_related_view(environment_, opener);
  connect_view(view);
  // The window waits for this signal because the size the page asked for is known only then.
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  return view;
}

void AppWindows::adopt(GtkWindow* window, WebKitWebView* view, bool is_main) {
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  windows_.push_back(Window{window, view, is_main});
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  // A pop-out's view was already connected in create_popout(); connecting it again would run each
  // handler twice.
  if (is_main) connect_view(view);
}

void AppWindows::connect_view(WebKitWebView* view) {
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_page_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(decide_permission), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  keep_top_level_on_app_pages(view);
}

// The result points into windows_, so it is valid only until an entry is added or erased.
const AppWindows::Window* AppWindows::find(GtkWindow* window) const {
  const auto found =
      std::find_if(windows_.begin(), windows_.end(), [window](const Window& entry) { return entry.window == window; });
  return found == windows_.end() ? nullptr : &*found;
}

const AppWindows::Window* AppWindows::find(WebKitWebView* view) const {
  const auto found =
      std::find_if(windows_.begin(), windows_.end(), [view](const Window& entry) { return entry.view == view; });
  return found == windows_.end() ? nullptr : &*found;
}

// Both ways of closing ask here first. A window without an entry is treated like a pop-out and may
// close. Hiding leaves the entry in the list, so show_main_window() can still find the window
// later.
bool AppWindows::close_requested(GtkWindow* window) {
  const Window* entry = find(window);
  print_line("[WINDOW] CloseRequested intercepted - gracefully synchronizing SQLite states and P2P mesh...");
  // Warm standby keeps the main window only; a pop-out simply closes.
  if (entry != nullptr && entry->is_main && bridge::KEEP_WARM_ON_CLOSE.load()) {
    gtk_widget_hide(GTK_WIDGET(window));
    print_line("[WARM-STANDBY] CloseRequested intercepted -> Hidden to system tray so P2P node & Dira Vodivu stay warm.");
    events_.emit("quorvane-warm-standby-minimized", nullptr);
    return false;
  }
  events_.emit("quorvane-window-close-requested", nullptr);
  return true;
}

void AppWindows::forget(GtkWindow* window) {
  std::erase_if(windows_, [window](const Window& entry) { return entry.window == window; });
  // The entry is erased before this test, so the closing window does not count itself. A main
  // window hidden in warm standby still counts, so closing the last pop-out beside it does not run
  // the callback.
  if (windows_.empty() && on_last_window_closed_) on_last_window_closed_();
}

gboolean AppWindows::on_delete_event(GtkWidget* widget, GdkEvent*, gpointer self) {
  // GTK reads the result the other way round: FALSE lets the default handler destroy the window,
  // TRUE stops the close.
  return static_cast<AppWindows*>(self)->close_requested(GTK_WINDOW(widget)) ? FALSE : TRUE;
}

void AppWindows::on_destroy(GtkWidget* widget, gpointer self) { static_cast<AppWindows*>(self)->forget(GTK_WINDOW(widget)); }

void AppWindows::on_view_close(WebKitWebView* view, gpointer self) {
  auto* windows = static_cast<AppWindows*>(self);
  const Window* entry = windows->find(view);
  // A pop-out that closes before it was ready to show has no entry and no window yet, so there is
  // nothing to destroy.
  if (entry == nullptr) return;
  // The window is copied out first, because destroying it runs forget(), which erases the entry.
  GtkWindow* window = entry->window;
  if (windows->close_requested(window)) gtk_widget_destroy(GTK_WIDGET(window));
}

GtkWidget* AppWindows::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
  const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request without an address becomes empty text, which has no scheme and is therefore refused
  // below.
  const std::string uri = target == nullptr ? std::string() : target;
  debug_line("window requested for " + uri);
  switch (classify_uri(uri)) {
    case UriAction::OpenInApp:
      // WebKit takes the returned view as the new page's; the null returned in the other cases
      // means that no view is opened.
      return GTK_WIDGET(static_cast<AppWindows*>(self)->create_popout(view));
    case UriAction::OpenExternally:
      open_externally(uri);
      return nullptr;
    case UriAction::Refuse:
      return nullptr;
  }
  return nullptr;
}

void AppWindows::on_ready_to_show(WebKitWebView* view, gpointer self) {
  auto* windows = static_cast<AppWindows*>(self);
  WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  const WindowConfig& main = windows->config_.main_window;
  // Each dimension falls back on its own: a page asking for a width of 500 and no height gets 500
  // x 850 before fitting.
  GtkWindow* window = windows->new_toplevel(geometry.width > 0 ? geometry.width : main.width,
                                            geometry.height > 0 ? geometry.height : main.height, true);
  windows->adopt(window, view, false);
  gtk_widget_show_all(GTK_WIDGET(window));
}

void AppWindows::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // A crashed page comes back; a page ended on purpose (memory limit, automation) stays ended.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) webkit_web_view_reload(view);
}

}  // namespace quorvane::shell
