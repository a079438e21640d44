#pragma once
// One running application per data folder. The first launch owns a name on the session bus derived
// from the folder; where no session bus exists it holds an exclusive lock on a file in the folder
// instead. A later launch asks the running one to show its window and then leaves.
#include <filesystem>
#include <functional>

namespace quorvane::shell {

// Claims `data_dir` for this process. When another process holds it, asks that one to show its window,
// prints a line saying so and ends this process with status 0. Otherwise `on_show` runs on the main
// loop each time a later launch asks; it is kept for the rest of the process.
void claim_single_instance(const std::filesystem::path& data_dir, std::function<void()> on_show);

}  // namespace quorvane::shell
