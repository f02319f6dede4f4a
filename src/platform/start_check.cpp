#include "platform/start_check.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/program_package.hpp"
#include "platform/relaunch.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

namespace {

// What the checker learns on the report pipe: one record per write, far below PIPE_BUF, so that a
// read never gets part of one.
struct Report {
  int kind;
  int value;
};
constexpr int kExecFailed = 1;   // from the program's process: the exec's errno
constexpr int kEnded = 2;        // from the guard: the program's wait status
constexpr int kGuardFailed = 3;  // from the guard: the errno of what it could not do

// The descriptors the guard and the program get, at these numbers.
constexpr int kReportFd = 3;
constexpr int kLifeFd = 4;
constexpr int kHomeFd = 5;
constexpr int kLaunchFds = 6;

// How much of each output is kept (its end, where the reason for a failure usually stands), and
// how much of that the sentence quotes.
constexpr size_t kKeptOutput = 4096;
constexpr size_t kQuotedCharacters = 300;

// Everything the two forked processes use, made before the fork: a copy of a process with threads
// may only make calls that are safe after a fork, and allocates nothing.
struct Launch {
  char* const* argv;
  char* const* envp;
  int input;   // /dev/null
  int output;  // the write ends of the checker's pipes
  int errors;
  int report;
  int life;  // the read end of a pipe whose write end only the checker holds
  int home;  // the check's home folder, open
  const char* home_path;
};

void tell(int fd, int kind, int value) {
  const Report report{kind, value};
  (void)!::write(fd, &report, sizeof report);
}

// Every signal at its default and none blocked, as a program started afresh has them; handlers
// the program set would otherwise run in the copy, and ignored signals would stay ignored across
// the exec.
void default_signals() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal)
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Puts the launch's descriptors at 0 to 5 and closes every other one. Each is first copied above
// those numbers, so that none is overwritten before it has been moved.
bool keep_only_launch_descriptors(const Launch& launch) {
  const int sources[kLaunchFds] = {launch.input,  launch.output, launch.errors,
                                   launch.report, launch.life,   launch.home};
  int moved[kLaunchFds];
  for (int i = 0; i < kLaunchFds; ++i) {
    moved[i] = ::fcntl(sources[i], F_DUPFD, kLaunchFds);
    if (moved[i] < 0) return false;
  }
  for (int i = 0; i < kLaunchFds; ++i)
    if (::dup2(moved[i], i) < 0) return false;
  ::close_range(kLaunchFds, ~0U, 0);
  // Only the standard three reach the program.
  for (const int fd : {kReportFd, kLifeFd, kHomeFd})
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  return true;
}

[[noreturn]] void run_program(const Launch& launch, pid_t guard) {
  // The program dies with its guard, whichever way that ends; a guard already gone leaves no one
  // to end what the program starts, so it does not run.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != guard) ::_exit(127);
  ::execve(launch.argv[0], launch.argv, launch.envp);
  tell(kReportFd, kExecFailed, errno);
  ::_exit(127);
}

// The decimal number at the start of `text`, up to its first character that is not a digit; -1 when
// there is none. Safe in a forked copy, as sscanf and its locale are not.
pid_t number_at(const char* text) {
  pid_t number = 0;
  const char* digit = text;
  for (; *digit >= '0' && *digit <= '9' && digit - text < 10; ++digit) number = number * 10 + (*digit - '0');
  return digit == text ? -1 : number;
}

// Sends SIGKILL to every child of this process, read from /proc: the guard's children are the program
// and, as the guard is their subreaper, every process of the check whose parent has ended. How many
// it found (those already ended included, which are still to be collected).
int kill_children() {
  const pid_t self = ::getpid();
  const int processes = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (processes < 0) return 0;
  int found = 0;
  alignas(dirent64) char entries[4096];
  for (ssize_t n; (n = ::getdents64(processes, entries, sizeof entries)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const pid_t pid = number_at(entry->d_name);
      if (pid <= 0) continue;
      char path[64] = "/proc/";
      ::strncat(path, entry->d_name, 20);
      ::strcat(path, "/stat");
      const int stat = ::open(path, O_RDONLY | O_CLOEXEC);
      if (stat < 0) continue;
      // "pid (name) state ppid ...": the name is at most 15 bytes, so the fields after its last ')'
      // come within the first few dozen.
      char text[128];
      const ssize_t length = ::read(stat, text, sizeof text - 1);
      ::close(stat);
      if (length <= 0) continue;
      text[length] = '\0';
      const char* close = ::strrchr(text, ')');
      // ") S 1234 ..."
      if (close == nullptr || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') continue;
      if (number_at(close + 4) != self) continue;
      ::kill(pid, SIGKILL);
      ++found;
    }
  }
  ::close(processes);
  return found;
}

// Removes everything the folder open at `top` holds, however deep, a folder's content before the
// folder. Only what the check made is there, and all that made it has ended, so nothing moves
// meanwhile: a folder is left through its "..", which leads back to the one it was entered from, and
// no more than one folder is open below `top` at a time. Gives up, leaving the rest, at an entry it
// can neither remove nor enter.
void empty_folder(int top) {
  alignas(dirent64) char entries[1024];
  // A home the program made unreadable is its owner's to open again.
  (void)::fchmod(top, 0700);
  int folder = top;
  for (;;) {
    bool removed = false;
    bool stuck = false;
    int entered = -1;
    // Read again from the start after each removal, until a reading removes nothing: a folder's
    // reading position need not survive the removal of its entries.
    if (::lseek(folder, 0, SEEK_SET) != 0) stuck = true;
    for (ssize_t n;
         !stuck && !removed && entered < 0 && (n = ::getdents64(folder, entries, sizeof entries)) > 0;) {
      for (ssize_t at = 0; at < n && entered < 0;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        at += entry->d_reclen;
        const char* name = entry->d_name;
        if (::strcmp(name, ".") == 0 || ::strcmp(name, "..") == 0) continue;
        if (::unlinkat(folder, name, 0) == 0 ||
            (errno == EISDIR && ::unlinkat(folder, name, AT_REMOVEDIR) == 0)) {
          removed = true;
          continue;
        }
        if (errno != ENOTEMPTY && errno != EEXIST) {
          stuck = true;
          continue;
        }
        (void)::fchmodat(folder, name, 0700, 0);
        entered = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (entered < 0) stuck = true;
      }
    }
    if (entered >= 0) {
      if (folder != top) ::close(folder);
      folder = entered;
      continue;
    }
    if (removed) continue;
    if (stuck || folder == top) break;
    // Emptied: back to the folder it was entered from, whose next reading removes it.
    const int parent = ::openat(folder, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(folder);
    if (parent < 0) return;
    struct stat up {};
    struct stat home {};
    if (::fstat(parent, &up) == 0 && ::fstat(top, &home) == 0 && up.st_dev == home.st_dev &&
        up.st_ino == home.st_ino) {
      ::close(parent);
      folder = top;
    } else {
      folder = parent;
    }
  }
  if (folder != top) ::close(folder);
}

// The end of every check: every process descended from the guard is ended and collected, then the
// check's home removed, and the guard ends. A process whose parent ends comes to the guard before
// that parent can be collected, so once none is left to collect, none is left at all.
[[noreturn]] void end_the_check(const Launch& launch) {
  for (;;) {
    const int killed = kill_children();
    // With none found, one may have come since the reading: looked for again rather than waited on.
    const pid_t collected = ::waitpid(-1, nullptr, killed > 0 ? __WALL : __WALL | WNOHANG);
    if (collected < 0 && errno == ECHILD) break;
  }
  empty_folder(kHomeFd);
  // A home left behind is the checker's to try again.
  ::_exit(::rmdir(launch.home_path) == 0 ? 0 : 1);
}

// The checker's child. It is the subreaper of everything the program starts and leads a process
// group of its own (no signal meant for the checker's group, a Ctrl-C at the terminal, ends it
// before its work is done). It starts the program, tells the checker how the program ended, and
// once the checker's end of the life pipe closes (the checker is done, or its process ended in any
// way, a kill included) ends the check. A pipe rather than a parent-death signal: it cannot be
// missed, however late the guard comes to look.
[[noreturn]] void guard(const Launch& launch) {
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 ||
      !keep_only_launch_descriptors(launch)) {
    tell(launch.report, kGuardFailed, errno);
    ::_exit(127);
  }
  default_signals();
  const pid_t self = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) run_program(launch, self);
  if (program < 0) {
    tell(kReportFd, kGuardFailed, errno);
    end_the_check(launch);
  }
  // A checker gone while the guard reports must not end it before it has ended the check; nor may
  // a hangup or an end signal meant for others.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int signal : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT}) ::sigaction(signal, &ignore, nullptr);
  ::close_range(STDIN_FILENO, STDERR_FILENO, 0);
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  if (ended < 0) {
    tell(kReportFd, kGuardFailed, errno);
    end_the_check(launch);
  }
  pollfd watched[] = {{kLifeFd, POLLIN, 0}, {ended, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[0].revents != 0) end_the_check(launch);
    if (watched[1].revents != 0) {
      int status = 0;
      while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
      }
      tell(kReportFd, kEnded, status);
      watched[1].fd = -1;
    }
  }
}

// Reads what `fd` holds now into the end of `kept`. False once it is closed.
bool read_available(int fd, std::string& kept) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN;
    if (n == 0) return false;
    kept.append(buffer, size_t(n));
    if (kept.size() > kKeptOutput) kept.erase(0, kept.size() - kKeptOutput);
  }
}

// A line of a program's output as a sentence may quote it: readable text, cut, without the program's
// name in front (the sentence names it) and without the full stop the sentence adds itself.
std::string quotable(std::string_view line, const std::filesystem::path& executable) {
  line = text::trim_white_space(line);
  for (const std::string& name : {executable.string(), executable.filename().string()}) {
    if (line.starts_with(name + ": ")) {
      line.remove_prefix(name.size() + 2);
      break;
    }
  }
  std::string quoted(text::first_characters(line, kQuotedCharacters));
  if (quoted.size() < line.size()) quoted += "…";
  for (char& c : quoted)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (quoted.ends_with('.')) quoted.pop_back();
  return quoted;
}

// The lines of an output, as readable text; a last one without its line feed counts.
std::vector<std::string> lines_of(std::string_view output) {
  std::string text = text::utf8_lossy(output);
  for (char& c : text)
    if (c == '\r' || c == '\t') c = ' ';
  std::vector<std::string> lines;
  for (size_t from = 0; from < text.size();) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The last line of an output that holds something, quoted.
std::string last_line(std::string_view output, const std::filesystem::path& executable) {
  const auto lines = lines_of(output);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line)
    if (!text::trim_white_space(*line).empty()) return quotable(*line, executable);
  return {};
}

// What is wrong with what the program wrote on standard output, where that is not exactly the one
// answer line `answer`; empty when there is nothing to say of it.
std::string what_it_answered(std::string_view output, const std::string& answer,
                             const std::filesystem::path& executable) {
  if (output == answer + "\n") return {};
  size_t answers = 0;
  std::optional<std::string> besides;
  for (const auto& line : lines_of(output)) {
    if (line == answer) {
      ++answers;
    } else if (!besides && !text::trim_white_space(line).empty()) {
      besides = quotable(line, executable);
    }
  }
  if (answers == 0) {
    if (auto answered = last_line(output, executable); !answered.empty())
      return fmt::format("it answered \"{}\"", answered);
    return {};
  }
  if (besides) return fmt::format("it wrote \"{}\" beside its answer", *besides);
  if (answers > 1) return "it answered more than once";
  return "its answer did not end its line";
}

std::string why_not(const std::filesystem::path& executable, const std::string& answer,
                    const std::string& output, const std::string& errors, int status) {
  if (auto said = last_line(errors, executable); !said.empty()) return said;
  if (auto answered = what_it_answered(output, answer, executable); !answered.empty()) return answered;
  if (WIFSIGNALED(status)) {
    const char* name = ::sigdescr_np(WTERMSIG(status));
    return fmt::format("it was ended by signal {} ({})", WTERMSIG(status),
                       name != nullptr ? name : "unknown");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return fmt::format("it ended with exit status {}", WEXITSTATUS(status));
  return "it ended without answering";
}

// What the checked program finds in its environment beside the check's value: a home of its own, and
// nothing that leads to the user's desktop session (its display, its session bus and what that bus
// starts, the user's keyring among them).
std::vector<EnvironmentChange> check_environment(const std::string& value, const std::string& home) {
  return {{kStartCheckVariable, value},
          {"HOME", home},
          {"XDG_CONFIG_HOME", home + "/.config"},
          {"XDG_DATA_HOME", home + "/.local/share"},
          {"XDG_STATE_HOME", home + "/.local/state"},
          {"XDG_CACHE_HOME", home + "/.cache"},
          {"XDG_RUNTIME_DIR", home},
          {"TMPDIR", home},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
}

}  // namespace

int answer_start_check(std::string_view value) {
  return write_all(STDOUT_FILENO, start_check_answer(value) + "\n") ? 0 : 1;
}

Result<void> check_program_starts(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds bound) {
  const auto could_not_run = [](std::string_view why) {
    return fail(fmt::format("its start check could not run: {}", why));
  };
  const auto value = one_time_value();
  if (!value) return could_not_run(value.error().message);
  std::error_code no_temporary_folder;
  auto temporary = std::filesystem::temp_directory_path(no_temporary_folder);
  if (no_temporary_folder) temporary = "/tmp";
  std::string home = (temporary / "vantrel-check-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return could_not_run(system_error_text(errno));
  // The guard removes the home as its last act; should it not come to that, the home goes here.
  struct Leftover {
    std::string path;
    ~Leftover() {
      if (!path.empty()) (void)remove_folder(path);
    }
  } leftover{home};
  UniqueFd home_folder(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!home_folder) return could_not_run(system_error_text(errno));
  const ExecCall call(executable, arguments, check_environment(*value, home));

  auto output = make_pipe();
  auto errors = make_pipe();
  auto report = make_pipe();
  auto life = make_pipe();
  for (const auto* made : {&output, &errors, &report, &life})
    if (!*made) return std::unexpected(made->error());
  UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!input) return fail(system_error_text(errno));
  const Launch launch{call.argv(),         call.envp(),         input.get(),
                      output->write.get(), errors->write.get(), report->write.get(),
                      life->read.get(),    home_folder.get(),   home.c_str()};
  const pid_t guard_pid = ::fork();
  if (guard_pid < 0) return fail(system_error_text(errno));
  if (guard_pid == 0) guard(launch);
  // Whichever of the two comes first makes the group; the guard's own call may not have run yet.
  (void)::setpgid(guard_pid, guard_pid);
  for (UniqueFd* theirs : {&input, &output->write, &errors->write, &report->write, &life->read, &home_folder})
    theirs->reset();

  std::string said, complained;
  std::optional<Report> outcome;
  pollfd watched[] = {
      {report->read.get(), POLLIN, 0}, {output->read.get(), POLLIN, 0}, {errors->read.get(), POLLIN, 0}};
  for (const auto& fd : watched) ::fcntl(fd.fd, F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!outcome) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = ::poll(watched, 3, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      outcome = Report{kGuardFailed, errno};
      break;
    }
    if (watched[1].revents != 0 && !read_available(watched[1].fd, said)) watched[1].fd = -1;
    if (watched[2].revents != 0 && !read_available(watched[2].fd, complained)) watched[2].fd = -1;
    if (watched[0].revents != 0) {
      Report told{};
      const ssize_t n = ::read(watched[0].fd, &told, sizeof told);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Closed with nothing told: the guard was ended from outside.
      outcome = n == ssize_t(sizeof told) ? told : Report{kGuardFailed, 0};
    }
  }
  // What the program wrote before it ended is in the pipes by now.
  if (outcome && outcome->kind == kEnded) {
    if (watched[1].fd >= 0) (void)read_available(watched[1].fd, said);
    if (watched[2].fd >= 0) (void)read_available(watched[2].fd, complained);
  }
  // The guard ends the program if it is still there, and everything it started, wherever it went,
  // once its end of the life pipe closes; it ends last.
  life->write.reset();
  int guard_status = 0;
  while (::waitpid(guard_pid, &guard_status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(guard_status) && WEXITSTATUS(guard_status) == 0) leftover.path.clear();

  if (!outcome) {
    // What it wrote by then says what it did: a program may answer and then not end.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(bound).count();
    const std::string answer = start_check_answer(*value);
    if (said == answer + "\n")
      return fail(fmt::format("it answered, but did not end within {} seconds", seconds));
    if (auto answered = what_it_answered(said, answer, executable); !answered.empty())
      return fail(fmt::format("{}, and did not end within {} seconds", answered, seconds));
    return fail(fmt::format("it did not answer within {} seconds", seconds));
  }
  switch (outcome->kind) {
    case kExecFailed:
      return fail(system_error_text(outcome->value));
    case kEnded: {
      const int status = outcome->value;
      const std::string answer = start_check_answer(*value);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && said == answer + "\n") return {};
      return fail(why_not(executable, answer, said, complained, status));
    }
    default:
      if (outcome->value == 0) return fail("its start check was ended from outside");
      return could_not_run(system_error_text(outcome->value));
  }
}

}  // namespace vantrel::platform
