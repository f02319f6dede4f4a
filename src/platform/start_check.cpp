#include "platform/start_check.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/text.hpp"
#include "platform/files.hpp"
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

// Puts the launch's descriptors at 0 to 4 and closes every other one. Each is first copied above
// those numbers, so that none is overwritten before it has been moved.
bool keep_only_launch_descriptors(const Launch& launch) {
  const int sources[] = {launch.input, launch.output, launch.errors, launch.report, launch.life};
  int moved[5];
  for (int i = 0; i < 5; ++i) {
    moved[i] = ::fcntl(sources[i], F_DUPFD, 5);
    if (moved[i] < 0) return false;
  }
  for (int i = 0; i < 5; ++i)
    if (::dup2(moved[i], i) < 0) return false;
  ::close_range(5, ~0U, 0);
  // Only the standard three reach the program.
  return ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(kLifeFd, F_SETFD, FD_CLOEXEC) == 0;
}

[[noreturn]] void run_program(const Launch& launch, pid_t guard) {
  // The program dies with its guard, whichever way that ends; a guard already gone leaves no one
  // to end what the program starts, so it does not run.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != guard) ::_exit(127);
  ::execve(launch.argv[0], launch.argv, launch.envp);
  tell(kReportFd, kExecFailed, errno);
  ::_exit(127);
}

// The checker's child. It leads a process group of its own, starts the program in it, tells the
// checker how the program ended, and ends the whole group (itself included) once the checker's end
// of the life pipe closes: when the checker is done, and when the checker's process ends in any
// way, a kill included. A pipe rather than a parent-death signal: it cannot be missed, however late
// the guard comes to look.
[[noreturn]] void guard(const Launch& launch) {
  // The group comes first: the guard ends its group, and must never end the checker's.
  if (::setpgid(0, 0) != 0) {
    tell(launch.report, kGuardFailed, errno);
    ::_exit(127);
  }
  if (!keep_only_launch_descriptors(launch)) {
    tell(launch.report, kGuardFailed, errno);
    ::_exit(127);
  }
  default_signals();
  const pid_t self = ::getpid();
  const pid_t program = ::fork();
  if (program == 0) run_program(launch, self);
  if (program < 0) {
    tell(kReportFd, kGuardFailed, errno);
    ::_exit(127);
  }
  // A checker gone while the guard reports must not end it before it has ended the group.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::close_range(STDIN_FILENO, STDERR_FILENO, 0);
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
  if (ended < 0) {
    tell(kReportFd, kGuardFailed, errno);
    ::kill(0, SIGKILL);
  }
  pollfd watched[] = {{kLifeFd, POLLIN, 0}, {ended, POLLIN, 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0) continue;
    if (watched[0].revents != 0) ::kill(0, SIGKILL);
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

// The last line of an output that holds something, as a sentence may quote it: readable text,
// cut, without the program's name in front (the sentence names it) and without the full stop the
// sentence adds itself.
std::string last_line(std::string_view output, const std::filesystem::path& executable) {
  std::string text = text::utf8_lossy(output);
  for (char& c : text)
    if (c == '\r' || c == '\t') c = ' ';
  std::string_view line;
  for (size_t end = text.size(); end > 0 && line.empty();) {
    const size_t start = text.rfind('\n', end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    line = text::trim_white_space(std::string_view(text).substr(from, end - from));
    end = start == std::string::npos ? 0 : start;
  }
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

std::string why_not(const std::filesystem::path& executable, const std::string& output,
                    const std::string& errors, int status) {
  if (auto said = last_line(errors, executable); !said.empty()) return said;
  if (output != std::string(kStartCheckAnswer) + "\n")
    if (auto answered = last_line(output, executable); !answered.empty())
      return fmt::format("it answered \"{}\"", answered);
  if (WIFSIGNALED(status)) {
    const char* name = ::sigdescr_np(WTERMSIG(status));
    return fmt::format("it was ended by signal {} ({})", WTERMSIG(status),
                       name != nullptr ? name : "unknown");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return fmt::format("it ended with exit status {}", WEXITSTATUS(status));
  return "it ended without answering";
}

}  // namespace

int answer_start_check() {
  return write_all(STDOUT_FILENO, std::string(kStartCheckAnswer) + "\n") ? 0 : 1;
}

Result<void> check_program_starts(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments,
                                  std::chrono::milliseconds bound) {
  const ExecCall call(executable, arguments, kStartCheckVariable, "1");

  auto output = make_pipe();
  auto errors = make_pipe();
  auto report = make_pipe();
  auto life = make_pipe();
  for (const auto* made : {&output, &errors, &report, &life})
    if (!*made) return std::unexpected(made->error());
  UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!input) return fail(system_error_text(errno));
  const Launch launch{call.argv(),         call.envp(),         input.get(),     output->write.get(),
                      errors->write.get(), report->write.get(), life->read.get()};
  const pid_t guard_pid = ::fork();
  if (guard_pid < 0) return fail(system_error_text(errno));
  if (guard_pid == 0) guard(launch);
  // Whichever of the two comes first makes the group; the guard's own call may not have run yet.
  (void)::setpgid(guard_pid, guard_pid);
  for (UniqueFd* theirs : {&input, &output->write, &errors->write, &report->write, &life->read})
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
  // The guard, the program if it is still there, and whatever it started end here. The guard is
  // collected after its group is ended, so the group's number cannot have gone to another.
  ::kill(-guard_pid, SIGKILL);
  ::kill(guard_pid, SIGKILL);
  while (::waitpid(guard_pid, nullptr, 0) < 0 && errno == EINTR) {
  }

  if (!outcome)
    return fail(fmt::format("it did not answer within {} seconds",
                            std::chrono::ceil<std::chrono::seconds>(bound).count()));
  switch (outcome->kind) {
    case kExecFailed:
      return fail(system_error_text(outcome->value));
    case kEnded: {
      const int status = outcome->value;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && said == std::string(kStartCheckAnswer) + "\n")
        return {};
      return fail(why_not(executable, said, complained, status));
    }
    default:
      if (outcome->value == 0) return fail("its start check was ended from outside");
      return fail(fmt::format("its start check could not run: {}", system_error_text(outcome->value)));
  }
}

}  // namespace vantrel::platform
