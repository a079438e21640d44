/*
 * Takes a logind inhibitor and gives it back, with fd_ as the whole state: -1 means none is held.
 * hold opens a bus connection, asks for the descriptor, closes the connection and keeps the
 * descriptor, which release later closes. mutex_ stays locked through the bus calls, so two
 * callers cannot both take an inhibitor, but release and held wait while a hold is under way.
 */
#include "host/sleep_inhibitor.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace quorvane::host {
namespace {

// A call to logind answers within milliseconds; the bound keeps a hung bus from stalling the caller.
constexpr int kCallTimeoutMs = 2000;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over the error and frees it, so the caller must not use its pointer afterwards. The
// message is copied out before that.
std::string take_message(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// A private connection: the process-wide shared one would pin the bus address at first use.
Result<GObjectPtr<GDBusConnection>> connect_system_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) return fail(take_message(error));
  // The first flag makes us the client in the authentication handshake; the second sends the
  // greeting a message bus requires before other calls.
  const auto flags =
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
  g_free(address);
  if (bus == nullptr) return fail(take_message(error));
  return GObjectPtr<GDBusConnection>(bus);
}

Result<int> inhibit(GDBusConnection* bus) {
  GError* error = nullptr;
  GUnixFDList* returned = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", "idle:sleep", "Quorvane AI", "Keep Awake While Active is on", "block"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &returned, nullptr, &error);
  if (reply == nullptr) return fail(take_message(error));
  // The list owns its descriptors and closes them when this pointer goes, which is why a duplicate
  // is taken from it below.
  GObjectPtr<GUnixFDList> fds(returned);
  // The "h" in the reply is a position in the descriptor list, not a descriptor.
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  if (!fds || index < 0) return fail("logind answered without an inhibitor descriptor");
  const int fd = g_unix_fd_list_get(fds.get(), index, &error);  // a duplicate we own
  if (fd < 0) return fail(take_message(error));
  // A child program must not inherit the descriptor, since any open copy keeps the inhibitor in
  // force after release has closed ours.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

}  // namespace

SleepInhibitor::~SleepInhibitor() { release(); }

Result<void> SleepInhibitor::hold() {
  std::lock_guard lock(mutex_);
  // Holds are not counted: a second hold succeeds without a new request, and one release ends
  // both.
  if (fd_ >= 0) return {};
  auto bus = connect_system_bus();
  if (!bus) return fail("no system bus (" + bus.error() + ")");
  auto fd = inhibit(bus->get());
  // Closed whether or not the request succeeded; the inhibitor depends on the descriptor, not on
  // this connection.
  g_dbus_connection_close_sync(bus->get(), nullptr, nullptr);
  if (!fd) return fail("logind refused (" + fd.error() + ")");
  fd_ = *fd;
  return {};
}

void SleepInhibitor::release() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

bool SleepInhibitor::held() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

SleepInhibitor& keep_awake_inhibitor() {
  static SleepInhibitor inhibitor;
  return inhibitor;
}

}  // namespace quorvane::host
