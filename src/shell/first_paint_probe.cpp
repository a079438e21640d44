/*
 * Prints one benchmark line when a page in the view has painted its first content.
 * report_first_paint hooks the view's load signal, and each committed load starts a script whose
 * promise resolves at the paint; its completion callback does the printing.
 */
#include "shell/first_paint_probe.h"

#include <cstdlib>

#include "common/output.h"

namespace quorvane::shell {
namespace {

// The paint may precede the script, so the recorded entries are checked first. The observer checks
// by name again, since "paint" also covers first-paint, which alone must not resolve the promise.
constexpr const char* kAwaitFirstPaint = R"JS(
return await new Promise((resolve) => {
  const painted = () => performance.getEntriesByName('first-contentful-paint').length > 0;
  if (painted()) return resolve(true);
  new PerformanceObserver((list, observer) => {
    if (painted()) {
      observer.disconnect();
      resolve(true);
    }
  }).observe({ type: 'paint', buffered: true });
});
)JS";

}  // namespace

// Any non-empty value switches the probe on, even "0".
bool first_paint_probe_requested() {
  const char* value = std::getenv("QUORVANE_BENCH_FIRST_PAINT");
  return value != nullptr && *value != '\0';
}

void report_first_paint(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* changed, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     webkit_web_view_call_async_javascript_function(
                         changed, kAwaitFirstPaint, -1, nullptr, nullptr, nullptr, nullptr,
                         [](GObject* source, GAsyncResult* result, gpointer) {
                           GError* error = nullptr;
                           JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                               WEBKIT_WEB_VIEW(source), result, &error);
                           // No value means the script failed, and then nothing is printed.
                           if (value != nullptr) {
                             print_line("[BENCH] first-paint");
                             g_object_unref(value);
                           }
                           g_clear_error(&error);
                         },
                         nullptr);
                   }),
                   nullptr);
}

}  // namespace quorvane::shell
