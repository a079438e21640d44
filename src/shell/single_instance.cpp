#include "shell/single_instance.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "common/output.h"

namespace quorvane::shell {
namespace fs = std::filesystem;
namespace {

constexpr const char* kBusNamePrefix = "ai.quorvane.Desktop.d";
constexpr const char* kObjectPath = "/ai/quorvane/Instance";
constexpr const char* kInterface = "ai.quorvane.Instance";
constexpr const char* kIntrospection =
    "<node><interface name='ai.quorvane.Instance'><method name='Show'/></interface></node>";
constexpr guint32 kDoNotQueue = 4;        // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1;      // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 kAlreadyOwner = 4;      // DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER
constexpr int kShowCallTimeoutMs = 10000;
constexpr const char* kLockFileName = "instance.lock";

using ShowHandler = std::function<void()>;

[[noreturn]] void leave_to_running_instance(const fs::path& data_dir) {
  print_line("[INSTANCE] Quorvane AI is already running for " + data_dir.string() +
             "; its window was shown instead of starting a second copy.");
  std::fflush(nullptr);
  _exit(0);
}

// The same folder always gives the same name; a name element may not start with a digit.
std::string bus_name_for(const fs::path& data_dir) {
  gchar* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, data_dir.c_str(), -1);
  std::string name = kBusNamePrefix + std::string(sum, 16);
  g_free(sum);
  return name;
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer handler) {
  if (g_strcmp0(method, "Show") == 0) (*static_cast<ShowHandler*>(handler))();
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// True when this process now owns the folder's name; false when the bus could not be used (the lock
// decides then). Ends the process when another one owns the name.
bool claim_on_session_bus(const fs::path& data_dir, ShowHandler* handler) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without an address GLib could start a bus of its own for this process alone.
  if (address == nullptr || *address == '\0') return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  const std::string name = bus_name_for(data_dir);

  // The object first: a later launch may call it the moment the name is ours.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  const guint registration =
      g_dbus_connection_register_object(bus, kObjectPath, info->interfaces[0], &vtable, handler, nullptr, nullptr);
  g_dbus_node_info_unref(info);

  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (reply == nullptr) {
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    return false;
  }
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  if (outcome == kPrimaryOwner || outcome == kAlreadyOwner) return true;  // the connection stays open with the name

  GVariant* shown = g_dbus_connection_call_sync(bus, name.c_str(), kObjectPath, kInterface, "Show", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kShowCallTimeoutMs, nullptr, nullptr);
  if (shown != nullptr) g_variant_unref(shown);
  leave_to_running_instance(data_dir);
}

gboolean on_show_signal(gpointer handler) {
  (*static_cast<ShowHandler*>(handler))();
  return G_SOURCE_CONTINUE;
}

// The holder's process id as it wrote it into the lock file; 0 while it has not been written yet.
pid_t holder_of(int fd) {
  char text[32] = {};
  const ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  return static_cast<pid_t>(std::strtol(text, nullptr, 10));
}

// Without a session bus: an exclusive lock on a file in the data folder, and SIGUSR2 to its holder
// for "show" (WebKit's JavaScript engine takes SIGUSR1 for its collector).
void claim_with_lock(const fs::path& data_dir, ShowHandler* handler) {
  const fs::path file = data_dir / kLockFileName;
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;  // an unwritable folder cannot be guarded; the application runs anyway
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // The handler before the id: a signal sent as soon as the id can be read must not end us.
    g_unix_signal_add(SIGUSR2, on_show_signal, handler);
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
    return;  // the descriptor, and with it the lock, stays open until the process ends
  }
  if (errno != EWOULDBLOCK) {
    close(fd);
    return;
  }
  // The holder writes its id right after it takes the lock.
  pid_t holder = 0;
  for (int attempt = 0; attempt < 100 && holder <= 0; ++attempt) {
    holder = holder_of(fd);
    if (holder <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (holder > 0) kill(holder, SIGUSR2);
  leave_to_running_instance(data_dir);
}

}  // namespace

void claim_single_instance(const fs::path& data_dir, std::function<void()> on_show) {
  std::error_code error;
  fs::path folder = fs::weakly_canonical(data_dir, error);
  if (error) folder = fs::absolute(data_dir, error);
  auto* handler = new ShowHandler(std::move(on_show));  // lives with the process
  if (claim_on_session_bus(folder, handler)) return;
  claim_with_lock(folder, handler);
}

}  // namespace quorvane::shell
