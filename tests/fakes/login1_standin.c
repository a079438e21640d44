/* A stand-in for systemd-logind on a private bus: owns org.freedesktop.login1 and answers
 * Manager.Inhibit with one end of a pipe, the way logind hands out an inhibitor descriptor. It prints
 * one line per event on standard output, so a test can follow them:
 *   ready
 *   inhibit <what>|<who>|<why>|<mode>
 *   released <n>        (the caller closed inhibitor number n)
 * Usage: quorvane-login1-standin BUS_ADDRESS */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <stdio.h>
#include <unistd.h>

static const char kIntrospection[] =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Inhibit'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='h' direction='out'/></method>"
    "</interface></node>";

static int inhibitors = 0;

static gboolean on_released(gint fd, GIOCondition condition, gpointer number) {
  (void)condition;
  printf("released %d\n", GPOINTER_TO_INT(number));
  fflush(stdout);
  close(fd);
  return G_SOURCE_REMOVE;
}

static void on_call(GDBusConnection *connection, const gchar *sender, const gchar *path, const gchar *interface,
                    const gchar *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "Inhibit") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  const gchar *what, *who, *why, *mode;
  g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
  int ends[2];
  if (!g_unix_open_pipe(ends, FD_CLOEXEC, NULL)) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
    return;
  }
  const int number = ++inhibitors;
  printf("inhibit %s|%s|%s|%s\n", what, who, why, mode);
  fflush(stdout);
  GUnixFDList *fds = g_unix_fd_list_new();
  const gint index = g_unix_fd_list_append(fds, ends[1], NULL);
  close(ends[1]);
  /* The read end sees HUP once every copy of the write end is closed: the caller let go. */
  g_unix_fd_add(ends[0], G_IO_HUP | G_IO_ERR, on_released, GINT_TO_POINTER(number));
  g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", index), fds);
  g_object_unref(fds);
}

static void on_name(GDBusConnection *connection, const gchar *name, gpointer data) {
  (void)connection, (void)name, (void)data;
  printf("ready\n");
  fflush(stdout);
}

static void on_lost(GDBusConnection *connection, const gchar *name, gpointer loop) {
  (void)connection;
  fprintf(stderr, "could not own %s\n", name);
  g_main_loop_quit(loop);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s BUS_ADDRESS\n", argv[0]);
    return 2;
  }
  GError *error = NULL;
  GDBusConnection *bus = g_dbus_connection_new_for_address_sync(
      argv[1], G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION, NULL, NULL, &error);
  if (bus == NULL) {
    fprintf(stderr, "%s\n", error->message);
    return 1;
  }
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable, NULL, NULL, NULL);
  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name_on_connection(bus, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_lost, loop, NULL);
  g_main_loop_run(loop);
  return 1;
}
