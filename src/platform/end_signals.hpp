#pragma once

// The end signals (SIGTERM, SIGINT, SIGHUP): how a program answers them instead of ending on the spot.

#include <functional>

namespace vantrel::platform {

// Sets `handler` for each end signal but those the process was started with ignored (nohup's
// SIGHUP), which stay ignored.
void catch_end_signals(void (*handler)(int));

// Gives each end signal that `handler` catches its default back: from now on it ends the process at
// once. Safe in a signal handler.
void end_signals_by_default(void (*handler)(int));

// For a program without a window loop (the command runner): told to end by an end signal, the
// process runs `before_ending` with the signal on a thread of its own, then ends by that signal as it
// would have at once. A second such signal meanwhile ends the process at once. Where the thread cannot
// be started, the signals keep their defaults. Call once.
void end_after(std::function<void(int signal)> before_ending);

}  // namespace vantrel::platform
