#include "platform/relaunch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/files.hpp"

extern char** environ;

namespace vantrel::platform {

namespace {

// Marks every descriptor above the standard three close-on-exec. They close at a successful exec
// only, so a failed one leaves the program whole.
void close_at_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11 lack the flag: each open descriptor is marked on its own.
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (fd < 3 || fd == own) continue;
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(folder);
}

void set_close_on_exec(int fd, bool close) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, close ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC);
}

sigset_t end_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
  return set;
}

sigset_t ignored_now() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) sigaddset(&set, signal);
  }
  return set;
}

// Taken before main runs, before the program could ignore anything itself. A program restarted in
// place sees just these ignored again (the others got their defaults back), so it takes the same.
const sigset_t ignored_at_start = ignored_now();

// The end signal this process was told to end by; 0 while none came.
std::atomic<int> end_signal{0};
// The thread making the exec in place, from the moment it holds the end signals blocked until the exec
// failed; 0 otherwise. With end_signal it makes the two halves of one handshake: the handler writes
// end_signal then reads this, the restart writes this then reads end_signal, so at least one sees
// the other (both sequentially consistent).
std::atomic<pid_t> exec_thread{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// Signals this process ignores stay ignored across an exec, and a blocked mask is inherited. The new
// program gets its defaults back for those the program ignored itself, but keeps what it was started
// with ignored, and the end signals blocked: that mask is set first, before the exec's thread is named.
// The old settings are kept so that a failed exec can put them back.
class SignalDefaults {
 public:
  SignalDefaults() {
    const sigset_t blocked = end_signals();
    pthread_sigmask(SIG_SETMASK, &blocked, &old_mask_);
    for (int signal = 1; signal < NSIG; ++signal) {
      struct sigaction current {};
      if (signal == SIGKILL || signal == SIGSTOP || sigismember(&ignored_at_start, signal) == 1 ||
          ::sigaction(signal, nullptr, &current) != 0)
        continue;
      if (current.sa_handler != SIG_IGN) continue;
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      sigemptyset(&standard.sa_mask);
      if (::sigaction(signal, &standard, nullptr) == 0) ignored_.push_back(signal);
    }
  }
  ~SignalDefaults() {
    for (int signal : ignored_) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(signal, &ignore, nullptr);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SignalDefaults(const SignalDefaults&) = delete;
  SignalDefaults& operator=(const SignalDefaults&) = delete;

 private:
  sigset_t old_mask_{};
  std::vector<int> ignored_;
};

}  // namespace

ExecCall::ExecCall(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                   std::string_view variable, std::string_view value)
    : ExecCall(executable, arguments,
               variable.empty()
                   ? std::vector<EnvironmentChange>{}
                   : std::vector<EnvironmentChange>{{std::string(variable), std::string(value)}}) {}

ExecCall::ExecCall(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                   const std::vector<EnvironmentChange>& changes)
    : strings_{executable.string()} {
  strings_.insert(strings_.end(), arguments.begin(), arguments.end());
  for (auto& s : strings_) argv_.push_back(s.data());
  argv_.push_back(nullptr);
  const auto changed = [&](std::string_view entry) {
    return std::any_of(changes.begin(), changes.end(), [&](const EnvironmentChange& change) {
      return entry.starts_with(change.name) && entry.substr(change.name.size()).starts_with('=');
    });
  };
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (!changed(*entry)) envp_.push_back(*entry);
  // Reserved first: envp_ points into these strings, which must not move.
  added_.reserve(changes.size());
  for (const auto& change : changes) {
    if (!change.value) continue;
    added_.push_back(change.name + "=" + *change.value);
    envp_.push_back(added_.back().data());
  }
  envp_.push_back(nullptr);
}

Result<std::vector<std::string>> own_arguments() {
  auto read = read_file("/proc/self/cmdline");
  if (!read) return fail(read.error().message);
  if (!*read) return fail(system_error_text(ENOENT));
  const std::string& text = **read;
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.emplace_back(text, start, end - start);
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

Failure replace_process(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                        const Handover& handover) {
  std::vector<EnvironmentChange> changes = handover.more;
  if (!handover.variable.empty()) changes.push_back({handover.variable, handover.value});
  const ExecCall call(executable, arguments, changes);
  close_at_exec();
  for (int fd : handover.descriptors) set_close_on_exec(fd, false);
  int error = 0;
  {
    SignalDefaults defaults;
    exec_thread.store(pid_t(::gettid()));
    if (end_signal.load() == 0) {
      ::execve(call.argv()[0], call.argv(), call.envp());
      error = errno;
    }
    // Cleared before the mask is put back: an end signal sent to this thread meanwhile is then taken
    // here, as any other, and not sent on again.
    exec_thread.store(0);
  }
  for (int fd : handover.descriptors) set_close_on_exec(fd, true);
  if (error == 0) return Failure{"Vantrel was told to end"};
  return Failure{system_error_text(error)};
}

void note_end_signal(int signal) {
  end_signal.store(signal);
  // The restart looked before this and found none: its exec is under way, on a thread that holds the
  // end signals blocked. Sent to that thread, the signal waits there through the exec, and the new
  // program takes it at start. Sent to the process, another thread could take it and die with the
  // exec, and the signal would be lost.
  if (const pid_t thread = exec_thread.load(); thread != 0) ::tgkill(::getpid(), thread, signal);
}

void note_closing() {
  // A close after an end signal changes nothing: that signal was noted, and handed on, already.
  int none = 0;
  if (!end_signal.compare_exchange_strong(none, SIGTERM)) return;
  if (const pid_t thread = exec_thread.load(); thread != 0) ::tgkill(::getpid(), thread, SIGTERM);
}

bool told_to_end() {
  return end_signal.load() != 0;
}

void take_end_signals() {
  const sigset_t set = end_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::optional<std::string> take_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string taken = value;
  ::unsetenv(name);
  return taken;
}

void reap_inherited_children() {
  const pid_t self = ::getpid();
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_file(entry->path() / "stat");
    if (!stat || !*stat) continue;
    // "pid (name) state ppid ...": the name may hold any character, so the fields follow the last ')'.
    const std::string& text = **stat;
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != self) continue;
    const pid_t child = std::atoi(name.c_str());
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
}

Result<pid_t> start_detached(const std::filesystem::path& executable,
                             const std::vector<std::string>& arguments) {
  const ExecCall call(executable, arguments);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, call.argv()[0], &actions, &attributes, call.argv(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail(system_error_text(error));
  return pid;
}

}  // namespace vantrel::platform
