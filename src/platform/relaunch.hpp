#pragma once

// Starting the program anew: in place of this process, or beside it in a session of its own.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vantrel::platform {

// The arguments this process was started with, after the program's name.
Result<std::vector<std::string>> own_arguments();

// Replaces this process with `executable` run with `arguments` (its name first, then these), keeping
// the process id and the environment. Descriptors other than the standard three do not reach the
// new program, the signal mask is emptied and ignored signals get their defaults back. Returns only
// when the exec failed, with the system's text: signals are then as they were, and every descriptor
// but the standard three is left open and close-on-exec.
Failure replace_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Whether `executable` can be started with `arguments`, checked without running any of it: a child
// process execs it, stopped by the system before the program's first instruction, and is killed
// there. So what the system refuses (a file that is no program, a script whose interpreter is
// missing, a program for another machine) fails here with the system's text, as the exec that
// replaces a process would, and nothing of the program runs. An exec that has not come to that stop
// within `bound` fails too. Where this process may not stop its child so (tracing is refused), the
// check passes and only the exec itself can tell. The check runs on the calling thread and returns
// once its child is collected; the child dies with that thread, so a process killed during the check
// leaves nothing of it running.
Result<void> check_can_start(const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments, std::chrono::milliseconds bound);

// How long a checked program may take to come to its first instruction before it counts as one that
// cannot start: an exec from a local disk takes milliseconds.
inline constexpr std::chrono::seconds kStartCheckBound{10};

// Collects the children this process holds from the program it replaced in place. They stay this
// process's children across the exec (the old program's web processes, which end once it is gone),
// and nothing in the new program knows of them, so each would stay defunct until this process
// ends. Each is waited for on a thread of its own. Call at start-up, before the program starts
// children of its own: their starters collect those.
void reap_inherited_children();

// Starts `executable` with `arguments` in a session of its own, its standard input, output and error
// on /dev/null and no other descriptor of ours, and does not wait for it: a process that ends soon
// after leaves it running.
Result<pid_t> start_detached(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace vantrel::platform
