#pragma once

// Starting the program anew: in place of this process, or beside it in a session of its own.

#include <sys/types.h>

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
