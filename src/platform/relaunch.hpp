#pragma once

// Starting the program anew: in place of this process, or beside it in a session of its own.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vantrel::platform {

// The arguments this process was started with, after the program's name.
Result<std::vector<std::string>> own_arguments();

// A variable of the environment a program is started with: set to `value`, or left out without one.
struct EnvironmentChange {
  std::string name;
  std::optional<std::string> value;
};

// A program's start as exec takes it: `executable` then `arguments`, and this process's environment
// with `variable` set to `value` (none of that name kept beside it; no variable: the environment as
// it is), or with each of `changes` made. Made before a fork, so that the copy allocates nothing.
class ExecCall {
 public:
  ExecCall(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
           std::string_view variable = {}, std::string_view value = {});
  ExecCall(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
           const std::vector<EnvironmentChange>& changes);
  ExecCall(const ExecCall&) = delete;
  ExecCall& operator=(const ExecCall&) = delete;
  char* const* argv() const { return argv_.data(); }
  char* const* envp() const { return envp_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<std::string> added_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// What the program replaced in place hands to the new one: descriptors kept open across the exec, and
// the variable that names them to it, added to the environment.
struct Handover {
  std::vector<int> descriptors;
  std::string variable;
  std::string value;
  std::vector<EnvironmentChange> more;  // further variables, naming further descriptors
};

// Replaces this process with `executable` run with `arguments` (its name first, then these), keeping
// the process id and the environment. Descriptors other than the standard three and `handover`'s do
// not reach the new program. Signals the program ignores itself get their defaults back; those it
// was started with ignored (`nohup`'s SIGHUP) stay ignored. The mask is emptied but for the end
// signals (SIGTERM, SIGINT, SIGHUP), which stay blocked: one that comes during the exec waits in the
// new program, which takes it at start (take_end_signals). Not made once this process was told to
// end (note_end_signal). Returns only when the exec was not made, with the reason: signals are then
// as they were, and every descriptor but the standard three is left open and close-on-exec.
Failure replace_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        const Handover& handover = {});

// Notes that this process was told to end by `signal`: a restart in place not yet at its exec is
// not made, and one at its exec hands the signal to the new program. Safe in a signal handler.
void note_end_signal(int signal);

// Notes that this program began to close (its main window went, whoever closed it): as after an end
// signal, a restart in place not yet at its exec is not made, and one at its exec hands SIGTERM to the
// new program, which ends at start.
void note_closing();

// Whether this process was told to end, or began to close.
bool told_to_end();

// Unblocks the end signals, which a program replaced in place left blocked: one that came during its
// exec ends this program here. Call first thing at start-up, before any thread.
void take_end_signals();

// The value of the environment variable `name`, removed from the environment so that no child
// inherits it: what the program this process replaced in place handed it. Call at start-up, before
// any thread.
std::optional<std::string> take_from_environment(const char* name);

// Collects the children this process holds from the program it replaced in place. They stay this
// process's children across the exec (the old program's web processes, which end once it is gone),
// and nothing in the new program knows of them, so each would stay defunct until this process
// ends. Each is waited for on a thread of its own. Call at start-up, before the program starts
// children of its own: their starters collect those.
void reap_inherited_children();

// Starts `executable` with `arguments` in a session of its own, its standard input, output and error
// on /dev/null and no other descriptor of ours, and does not wait for it: a process that ends soon
// after leaves it running.
Result<pid_t> start_detached(const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments);

}  // namespace vantrel::platform
