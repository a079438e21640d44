#pragma once
// One running application per data folder. Every launch takes an exclusive lock on a file in the folder;
// where a session bus exists, the holder also owns a name on it derived from the folder. A later launch
// asks the holder to show its window (over the bus, else with SIGUSR2) and then leaves.
#include <filesystem>
#include <functional>

namespace quorvane::shell {

// Claims `data_dir` for this process. When another copy of this application holds it, asks that one to
// show its window, prints a line saying so and ends this process with status 0. When something else
// holds it, or the lock file is a link or a special file, prints why on standard error and ends this
// process with status 1. Otherwise `on_show` runs on the main loop each time a later launch asks; it
// is kept for the rest of the process.
void claim_single_instance(const std::filesystem::path& data_dir, std::function<void()> on_show);

}  // namespace quorvane::shell
