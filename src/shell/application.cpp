#include "shell/application.h"

#include <pthread.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "bridge/dispatcher.h"
#include "bridge/process_flags.h"
#include "common/data_dir.h"
#include "common/os_error.h"
#include "common/output.h"
#include "common/process_end.h"
#include "common/runtime.h"
#include "shell/app_config.h"
#include "shell/app_windows.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_transport.h"
#include "shell/embedded_assets.h"
#include "shell/first_paint_probe.h"
#include "shell/page_policies.h"
#include "shell/single_instance.h"
#include "shell/tray.h"
#include "shell/web_environment.h"
#include "store/retrieval.h"

namespace quorvane::shell {
namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kFailureStatus = 101;
// What the session left behind (a pending file write, a child process) gets this long at quit.
constexpr std::chrono::seconds kProcessEndLimit{10};

struct AppContext {
  AppConfig config;
  const AssetTable* assets = nullptr;
};

struct ShellOptions {
  bool automation = false;
};

[[noreturn]] void fail_start(const std::string& message) {
  print_error_line(message);
  std::fflush(nullptr);
  _exit(kFailureStatus);
}

struct ContextBuild {
  std::optional<AppContext> context;
  std::string error;
};

void* build_context(void* data) {
  pthread_setname_np(pthread_self(), "context-build");
  auto* build = static_cast<ContextBuild*>(data);
  try {
    AppContext context{build_app_config(), &embedded_asset_table()};
    if (find_asset(*context.assets, "/index.html") == nullptr) throw std::runtime_error("the page has no /index.html");
    build->context = std::move(context);
  } catch (const std::exception& error) {
    build->error = error.what();
  }
  return nullptr;
}

AppContext build_context_on_large_stack() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  ContextBuild build;
  const int created = pthread_create(&thread, &attributes, build_context, &build);
  pthread_attr_destroy(&attributes);
  if (created != 0) fail_start("unable to create thread with 8MiB stack: " + os_error_text(created));
  pthread_join(thread, nullptr);
  if (!build.context) fail_start("the generated application context failed during creation: " + build.error);
  return std::move(*build.context);
}

ShellOptions parse_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  return options;
}

class Shell {
 public:
  Shell(AppContext context, const ShellOptions& options)
      : context_(std::move(context)),
        launch_token_(new_launch_token()),
        environment_(create_web_environment(*context_.assets, {get_data_dir() / "webview", launch_token_, options.automation})),
        dispatcher_(events_),
        windows_(context_.config, environment_, events_, [] { gtk_main_quit(); }),
        transport_(environment_.content, dispatcher_, launch_token_) {
    events_.attach(windows_);
    route_downloads_through_save_dialog(environment_.context);
    if (options.automation) {
      g_signal_connect(environment_.context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
  }

  // A later launch for the same data folder asks for the window.
  void show_main_window() { windows_.show_main_window(); }

  // After the loop: nothing answers the windows any more, so they should not stand on the screen.
  void hide_windows() { windows_.hide_all(); }

  // Once the loop runs: the configured window, then the setup hook.
  void start() {
    windows_.create_main_window();
    if (first_paint_probe_requested() && windows_.main_view() != nullptr) report_first_paint(windows_.main_view());
    setup_hook();
  }

 private:
  void setup_hook() {
    // The dispatcher holds the one managed LocalModel value for the commands that take it.
    windows_.show_main_window();
    build_tray(&context_.config.default_window_icon, get_data_dir() / "tray",
               [this](std::string_view item) { on_tray_item(item); });
  }

  void on_tray_item(std::string_view item) {
    if (item == "tray_toggle_warm") {
      const bool toggled = !bridge::KEEP_WARM_ON_CLOSE.load();
      bridge::KEEP_WARM_ON_CLOSE.store(toggled);
      print_line(std::string("[TRAY] Keep Warm on Close toggled -> ") + (toggled ? "true" : "false"));
    } else if (item == "tray_show") {
      windows_.show_main_window();
    } else if (item == "tray_quit") {
      bridge::KEEP_WARM_ON_CLOSE.store(false);
      gtk_main_quit();
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<Shell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context_.config.product_name.c_str());
    const SemanticVersion& version = shell->context_.config.version;
    webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                        static_cast<guint64>(version.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       auto* driven = static_cast<Shell*>(data);
                       driven->windows_.show_main_window();
                       return driven->windows_.main_view();
                     }),
                     shell);
  }

  AppContext context_;
  std::string launch_token_;
  WebEnvironment environment_;
  ViewEventSink events_;
  bridge::Dispatcher dispatcher_;
  AppWindows windows_;
  BridgeTransport transport_;
};

}  // namespace

int run(int argc, char** argv) {
  init_process();
  const ShellOptions options = parse_options(argc, argv);
  AppContext context = build_context_on_large_stack();

  // One application per data folder: a second launch shows this one's window and leaves. It decides
  // before GTK starts: GTK's accessibility bridge would otherwise reach for a session bus, and without
  // one start a bus and an accessibility bus of its own that outlive this short-lived process.
  Shell* shell = nullptr;
  claim_single_instance(get_data_dir(), [&shell] {
    if (shell != nullptr) shell->show_main_window();
  });
  store::remove_abandoned_index_files();
  if (!gtk_init_check(&argc, &argv)) fail_start("running the application failed: the display could not be opened");
  std::setlocale(LC_NUMERIC, "C");  // numbers in JSON and diagnostics never take the desktop's decimal comma
  // The shell lives until the process ends; tasks on the runtime may still hold references to it.
  shell = new Shell(std::move(context), options);
  g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
    static_cast<Shell*>(data)->start();
    return G_SOURCE_REMOVE;
  }, shell, nullptr);
  gtk_main();
  shell->hide_windows();
  // The tray's menu answers its D-Bus calls on a worker thread: the answer to the "Quit" click may still
  // be queued when the loop ends, and the process is about to exit without further ado.
  // (Only with a session bus address: without one, asking for the bus could start a bus of its own.)
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
  finish_process_end_work(kProcessEndLimit);
  return 0;
}

}  // namespace quorvane::shell
