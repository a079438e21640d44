#include "shell/main_thread.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::shell {
namespace {

using Work = std::function<void()>;

// GTK runs on the process's first thread, whose thread id is the process id.
bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

}  // namespace

void run_on_main_thread(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // Always queued from another thread: g_main_context_invoke would run the work right here whenever
  // no loop holds the default context (before the main loop starts and after it has ended, while the
  // process finishes), and GTK and WebKit must never be called from this thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Work*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace quorvane::shell
