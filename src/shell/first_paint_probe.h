#pragma once
// Measurement hook for the start-up benchmark: when QUORVANE_BENCH_FIRST_PAINT is set, the first
// contentful paint of a view's page prints "[BENCH] first-paint" on standard output.
#include <webkit2/webkit2.h>

namespace quorvane::shell {

bool first_paint_probe_requested();
void report_first_paint(WebKitWebView* view);

}  // namespace quorvane::shell
