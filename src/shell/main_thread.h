#pragma once
// GTK and WebKit objects are touched on the main thread only; other threads hand work over here.
#include <functional>

namespace quorvane::shell {

// Runs `work` on the GTK main loop (at once when already there with the loop's context owned).
void run_on_main_thread(std::function<void()> work);

}  // namespace quorvane::shell
