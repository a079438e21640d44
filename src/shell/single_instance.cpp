#include "shell/single_instance.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
constexpr int kRefusedStatus = 1;

using ShowHandler = std::function<void()>;

[[noreturn]] void leave_to_running_instance(const fs::path& data_dir) {
  print_line("[INSTANCE] Quorvane AI is already running for " + data_dir.string() +
             "; its window was shown instead of starting a second copy.");
  std::fflush(nullptr);
  _exit(0);
}

[[noreturn]] void refuse_start(const std::string& reason, const std::string& remedy) {
  print_error_line("[INSTANCE] " + reason + "; Quorvane AI was not started. " + remedy);
  std::fflush(nullptr);
  _exit(kRefusedStatus);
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

// The session bus, or null. Without an address GLib could start a bus of its own for this process alone.
GDBusConnection* session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// Asks whoever owns the folder's name to show its window; false when nobody owns it or it did not answer.
bool ask_name_owner_to_show(GDBusConnection* bus, const std::string& name) {
  GVariant* shown = g_dbus_connection_call_sync(bus, name.c_str(), kObjectPath, kInterface, "Show", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kShowCallTimeoutMs, nullptr, nullptr);
  if (shown == nullptr) return false;
  g_variant_unref(shown);
  return true;
}

// Serves "Show" under the folder's name. False when another process owns the name already.
bool own_name_on_bus(GDBusConnection* bus, const std::string& name, ShowHandler* handler) {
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
  if (reply == nullptr) {  // the lock alone guards the folder then
    if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
    return true;
  }
  guint32 outcome = 0;
  g_variant_get(reply, "(u)", &outcome);
  g_variant_unref(reply);
  return outcome == kPrimaryOwner || outcome == kAlreadyOwner;  // the connection stays open with the name
}

gboolean on_show_signal(gpointer handler) {
  (*static_cast<ShowHandler*>(handler))();
  return G_SOURCE_CONTINUE;
}

// The folder's lock file, opened without following a link; -1 when the folder cannot hold one (the
// application then runs without this guard, as it can do nothing about it). Ends the process when
// the name is taken by a link, a special file or a file with other names: writing the process id
// into it would write into whatever it leads to.
int open_lock_file(const fs::path& file) {
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  struct stat status {};
  if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1) return fd;
  if (fd >= 0) {
    close(fd);
  } else if (lstat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
    return -1;
  }
  refuse_start(file.string() + " is a symbolic link, a special file or a file with other names, not a lock file",
               "Remove it and start Quorvane AI again.");
}

// Takes the lock and writes this process's id into the file. False only when another process holds it;
// a file system without locks leaves the folder unguarded.
bool take_lock(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
  return true;  // the descriptor, and with it the lock, stays open until the process ends
}

// The process holding the flock on `fd`'s file as the kernel lists it ("1: FLOCK  ADVISORY  WRITE 4711
// fe:01:1234 0 EOF"; one waiting for it has "->" before the kind); 0 when it is not listed.
pid_t listed_holder(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return 0;
  const std::string file_id = fmt::format("{:02x}:{:02x}:{}", major(status.st_dev), minor(status.st_dev), status.st_ino);
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, id;
    long pid = 0;
    fields >> number >> kind >> mode >> access >> pid >> id;
    if (kind == "FLOCK" && id == file_id && pid > 0) return static_cast<pid_t>(pid);
  }
  return 0;
}

// The id the holder wrote into the file right after taking the lock; 0 when nothing came.
pid_t written_holder(int fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char text[32] = {};
    if (pread(fd, text, sizeof text - 1, 0) > 0) {
      const long pid = std::strtol(text, nullptr, 10);
      if (pid > 0) return static_cast<pid_t>(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// The kernel's list names the holder; where it cannot (a file system that reports another device for
// the file), the holder's own note in the file does.
pid_t lock_holder(int fd) {
  const pid_t listed = listed_holder(fd);
  return listed > 0 ? listed : written_holder(fd);
}

std::string link_target(const std::string& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  return error ? std::string() : target.string();
}

// True when `pid` runs this application's executable: the same file, or the one an update has since
// replaced at our path.
bool runs_this_application(pid_t pid) {
  const std::string theirs = fmt::format("/proc/{}/exe", pid);
  struct stat own {}, held {};
  if (stat("/proc/self/exe", &own) == 0 && stat(theirs.c_str(), &held) == 0 && own.st_dev == held.st_dev &&
      own.st_ino == held.st_ino) {
    return true;
  }
  const std::string own_path = link_target("/proc/self/exe");
  return !own_path.empty() && link_target(theirs) == own_path + " (deleted)";
}

std::string describe_process(pid_t pid) {
  if (pid <= 0) return "a process that could not be identified";
  const std::string program = link_target(fmt::format("/proc/{}/exe", pid));
  return program.empty() ? fmt::format("process {}", pid) : fmt::format("process {}, {}", pid, program);
}

// The lock is held: a copy of this application gets SIGUSR2 for "show" (WebKit's JavaScript engine
// takes SIGUSR1 for its collector); anything else is told about and left alone.
[[noreturn]] void show_holder_or_refuse(int fd, const fs::path& data_dir, const fs::path& file) {
  const pid_t holder = lock_holder(fd);
  if (holder > 0 && runs_this_application(holder)) {
    kill(holder, SIGUSR2);
    leave_to_running_instance(data_dir);
  }
  refuse_start(fmt::format("{} is in use by another program ({}), which holds {}", data_dir.string(),
                           describe_process(holder), file.string()),
               "Quit that program and start Quorvane AI again.");
}

}  // namespace

void claim_single_instance(const fs::path& data_dir, std::function<void()> on_show) {
  std::error_code error;
  fs::path folder = fs::weakly_canonical(data_dir, error);
  if (error) folder = fs::absolute(data_dir, error);
  auto* handler = new ShowHandler(std::move(on_show));  // lives with the process
  // Before the lock: a later launch signals as soon as it finds the lock held.
  g_unix_signal_add(SIGUSR2, on_show_signal, handler);

  GDBusConnection* bus = session_bus();
  const std::string name = bus_name_for(folder);
  const fs::path file = folder / kLockFileName;
  const int fd = open_lock_file(file);
  if (fd >= 0 && !take_lock(fd)) {
    if (bus != nullptr && ask_name_owner_to_show(bus, name)) leave_to_running_instance(folder);
    show_holder_or_refuse(fd, folder, file);
  }
  if (bus != nullptr && !own_name_on_bus(bus, name, handler)) {
    // The owner guards the folder by the bus alone (an earlier version, or a folder without the lock).
    ask_name_owner_to_show(bus, name);
    leave_to_running_instance(folder);
  }
}

}  // namespace quorvane::shell
