#pragma once

// The processes a process started, read from /proc: the window tests follow the web processes of
// their windows, the phone tests their engines.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::testing {

struct ChildProcessEntry {
  pid_t pid = 0;
  std::string name;  // the command name, cut to 15 characters as the kernel keeps it
  char state = '?';  // as /proc shows it: 'Z' for one that ended and was not yet collected
};

// The children of `parent` as /proc lists them now, defunct ones included.
std::vector<ChildProcessEntry> children_of(pid_t parent);

// The processes of the process group `group` as /proc lists them now, defunct ones included.
std::vector<ChildProcessEntry> processes_in_group(pid_t group);

// The pids of this process's children whose command name is `name` (cut as the kernel cuts it).
std::vector<pid_t> children_named(const std::string& name);

// Whether the process `pid` is still listed, defunct or not.
bool process_listed(pid_t pid);

// The state letter of the process or thread whose /proc stat file is `stat` ('S' sleeping, 'T' stopped,
// 'Z' ended and not yet collected), or 0 once it is gone.
char state_in(const std::filesystem::path& stat);
// The same for the process `pid`.
char process_state(pid_t pid);

// Whether every thread of the process `pid` sleeps (waits on a lock, a condition or I/O).
bool all_threads_sleep(pid_t pid);

// What a test that waited in vain for the process `pid` prints of it: whether it is still there, and
// for each of its threads its name, its state letter and the kernel function it waits in.
std::string describe_process(pid_t pid);

// What the process `pid` does with signals, as its /proc status shows them: the signals it catches
// (has a handler for) and those it ignores.
enum class SignalAction { caught, ignored };
bool signal_is(pid_t pid, int signal, SignalAction action);

// A process's memory from /proc, in KiB: its peak and its current resident set; -1 each once it is gone.
struct Memory {
  long peak_kib = -1;
  long resident_kib = -1;
};
Memory memory_of(pid_t pid);

// The bytes the process `pid` has taken in through its read calls so far, from files, pipes and the
// like (its /proc io count "rchar"); -1 when that cannot be read.
long long bytes_read_by(pid_t pid);

}  // namespace vantrel::testing
