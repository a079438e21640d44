#pragma once
// Work that must be finished before the process ends on purpose: the window's quit, the bridge's end of
// input or its single call. Subsystems register what they leave behind (a pending file write, a child
// process); the entry points run it all once, bounded in time, right before they exit.
#include <chrono>
#include <functional>
#include <string>

namespace quorvane {

// Registers `work` to run when the process ends. `work` must return by itself in a short time; it may
// run on any thread, beside the other registered work.
void at_process_end(std::string name, std::function<void()> work);

// Runs every registered piece of work once, side by side, and waits for all of them at most `limit`;
// whatever has not finished by then is abandoned (the process is about to exit). Then the temporary
// files of writes still unfinished, by that work or any other, are removed, and no new write starts
// (common/temporary_files.h): the caller exits right after. Later calls do nothing.
void finish_process_end_work(std::chrono::milliseconds limit);

}  // namespace quorvane
