// Long work that must not hold the windows: run on a thread of its own while the caller's thread
// goes on calling back (the statement heartbeat, "process pending messages").
#pragma once

#include <chrono>
#include <functional>

namespace peltorn::support {

// Runs work on a helper thread and calls tick on this thread every interval until work is done;
// returns as soon as it is. Raises what work raised, else the first thing tick raised (tick is not
// called again after that; nothing is left running). When no thread can be started, work runs
// here, without ticks.
void RunBeside(const std::function<void()>& work, std::chrono::milliseconds interval,
               const std::function<void()>& tick);

}  // namespace peltorn::support
