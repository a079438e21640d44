#pragma once
// GTK and WebKit objects are touched on the main thread only; other threads hand work over here.
#include <functional>

namespace quorvane::shell {

// Runs `work` on the main thread: at once when called there, else from the default main context's
// loop (never on the calling thread, whether or not the loop runs at that moment).
void run_on_main_thread(std::function<void()> work);

}  // namespace quorvane::shell
