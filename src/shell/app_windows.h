#pragma once
// The application's windows: the configured window "main" and the pop-outs the page opens. Each holds
// one app view. A close request of any window is handled here: "main" hides to the tray while
// KEEP_WARM_ON_CLOSE is set; otherwise the window closes, and the last one closing ends the loop.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/event_sink.h"
#include "shell/app_config.h"
#include "shell/web_environment.h"

namespace quorvane::shell {

class AppWindows {
 public:
  AppWindows(const AppConfig& config, const WebEnvironment& environment, bridge::EventSink& events,
             std::function<void()> on_last_window_closed);
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  // Creates the configured window "main" (visible, centred, fitted to the screen's work area) and starts
  // loading the page.
  void create_main_window();
  // The main view, for the automation session that drives it.
  WebKitWebView* main_view() const;

  // Show, un-minimise, focus "main"; nothing when it is gone.
  void show_main_window();

  // Takes every window off the screen at once (the loop has ended; the process is finishing up).
  void hide_all();

  // Runs `script` in the top frame of every view currently showing the app's own page.
  void evaluate_in_app_views(const std::string& script);

  // Opens a pop-out view for the page (its window appears when the page is ready to show it).
  WebKitWebView* create_popout(WebKitWebView* opener);

 private:
  struct Window {
    GtkWindow* window;
    WebKitWebView* view;
    bool is_main;
  };

  void adopt(GtkWindow* window, WebKitWebView* view, bool is_main);
  void connect_view(WebKitWebView* view);
  // True when the close may proceed; false when it was turned into hiding.
  bool close_requested(GtkWindow* window);
  void forget(GtkWindow* window);
  const Window* find(GtkWindow* window) const;
  const Window* find(WebKitWebView* view) const;
  // A window of the wanted size, fitted to the work area; centred in it when `centered`.
  GtkWindow* new_toplevel(int width, int height, bool centered) const;

  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_ready_to_show(WebKitWebView* view, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  const AppConfig& config_;
  const WebEnvironment& environment_;
  bridge::EventSink& events_;
  std::function<void()> on_last_window_closed_;
  std::vector<Window> windows_;
};

}  // namespace quorvane::shell
