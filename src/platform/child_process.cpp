/*
 * Starts a child program with pipes on its standard input and output, then passes lines both ways
 * until the child ends. Starting builds three pipes, spawns the child and hands the parent's ends
 * to a private constructor, which launches the reader thread. That thread splits the output into
 * lines for the handlers, while callers write, signal and wait from their own threads. One mutex
 * covers the input pipe and another the recorded exit status, so a slow write does not hold up a
 * kill.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/files.hpp"

extern char** environ;

namespace vantrel::platform {
namespace {

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the whole program.
// The signal is blocked on this thread for the write, and a SIGPIPE it left pending is taken.
Result<void> write_without_sigpipe(int fd, std::string_view bytes) {
  // The signal mask belongs to the thread, so it is saved here and put back on the single way out
  // below; an early return from the loop would leave SIGPIPE blocked.
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);

  int error_number = 0;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error_number = errno;
      break;
    }
    // A pipe may take only part of the bytes, so the loop goes on with what is left.
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  // When the caller already had SIGPIPE blocked, a pending one is left alone, as it may not come
  // from this write. Otherwise it must be taken before the mask is restored, or it would be
  // delivered at that moment.
  if (error_number == EPIPE && !sigismember(&previous, SIGPIPE)) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error_number != 0) return fail(system_error_text(error_number));
  return {};
}

// At most one field is set: a child that exits with 3 gives code 3 and no signal, one ended by
// SIGKILL gives signal 9 and no code.
ExitStatus exit_status_of(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::start(const std::filesystem::path& executable,
                                                          const std::vector<std::string>& arguments,
                                                          LineHandler on_line, EndHandler on_end) {
  return start_with(executable, arguments, Options{}, std::move(on_line), std::move(on_end));
}

Result<std::unique_ptr<ChildProcess>> ChildProcess::start_with(const std::filesystem::path& executable,
                                                               const std::vector<std::string>& arguments,
                                                               Options options, LineHandler on_line,
                                                          EndHandler on_end) {
  auto input = make_pipe();
  if (!input) return fail(input.error().message);
  auto output = make_pipe();
  if (!output) return fail(output.error().message);
  // Wakes the reader when the object goes while a grandchild still holds the output open.
  auto wake = make_pipe();
  if (!wake) return fail(wake.error().message);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order they are added. The pipe ends must be copied onto 0
  // and 1 before everything from 3 upwards is closed, since that closes the originals too.
  posix_spawn_file_actions_adddup2(&actions, input->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output->write.get(), STDOUT_FILENO);
  if (options.discard_stderr)
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors opened without close-on-exec elsewhere in the program must not leak to the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The child starts with no blocked signals and SIGPIPE at its default, whatever this program
  // has set for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe_only);
  // Without these flags posix_spawn ignores the mask and the default set given above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = executable.string();
  std::vector<char*> argv;
  // The array only points into `program` and `arguments`, so both must stay unchanged until the
  // spawn returns. The null at the end marks where the list stops.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number and does not report through errno.
  if (spawned != 0) return fail("Could not start " + program + ": " + system_error_text(spawned));

  // The parent drops its copies of the child's ends. With the output's write end still open here,
  // the reader would never see end of file; with the input's read end open, writing to a dead
  // child would not fail with EPIPE.
  input->read.reset();
  output->write.reset();
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, std::move(input->write), std::move(output->read),
                                                        std::move(wake->read), std::move(wake->write),
                                                        options, std::move(on_line), std::move(on_end)));
}

// The thread starts inside the initialiser list and uses the other members at once, so reader_ has
// to stay the last member declared.
ChildProcess::ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd wake_read,
                           UniqueFd wake_write, Options options, LineHandler on_line, EndHandler on_end)
    : pid_(pid),
      input_(std::move(input)),
      output_(std::move(output)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)),
      options_(options),
      on_line_(std::move(on_line)),
      on_end_(std::move(on_end)),
      reader_([this] { read_output(); }) {}

ChildProcess::~ChildProcess() {
  // The order matters: the kill comes before the wait, which could otherwise last as long as the
  // child does, and the reader is joined before the members it uses are destroyed.
  close_input();
  kill();
  wait();
  const char stop = 0;
  while (::write(wake_write_.get(), &stop, 1) < 0 && errno == EINTR) {
  }
  if (reader_.joinable()) reader_.join();
}

void ChildProcess::read_output() {
  std::string pending;
  char buffer[65536];
  const size_t limit = options_.max_line_bytes;
  pollfd watched[2] = {{output_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
  bool cut = false;
  while (!cut) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The object is being destroyed: unread output is dropped and `on_end` is not called.
    if (watched[1].revents != 0) return;
    if (watched[0].revents == 0) continue;
    const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      // The line feed counts towards the limit. With a limit of 8, seven characters and a line
      // feed pass; eight characters and a line feed stop here and are cut to eight below, just as
      // if the line feed had not arrived yet.
      if (limit != 0 && end + 1 - start > limit) break;
      // The view points into `pending`, which changes after the loop, so a handler that keeps the
      // line must copy it.
      std::string_view line(pending.data() + start, end - start);
      if (options_.keep_line_feed) {
        line = std::string_view(pending.data() + start, end + 1 - start);
      } else if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (on_line_) on_line_(line);
    }
    pending.erase(0, start);
    if (limit != 0 && pending.size() >= limit) {
      if (on_line_) on_line_(std::string_view(pending.data(), limit));
      pending.clear();
      cut = true;
    }
  }
  // Output that ends without a line feed still yields its last piece.
  if (!pending.empty() && on_line_) on_line_(pending);
  if (on_end_) on_end_();
}

Result<void> ChildProcess::write_line(std::string_view line) {
  if (line.find('\n') != std::string_view::npos)
    return fail("A line for the child program holds a line break.");
  // Written in two pieces, so that no copy of the line (which may carry a secret) is left behind.
  std::lock_guard lock(input_mutex_);
  // Writing after close_input() gives the same error as writing to a child that has gone. The lock
  // is held over both writes, so lines from two threads cannot mix.
  if (!input_) return fail(system_error_text(EPIPE));
  if (auto written = write_without_sigpipe(input_.get(), line); !written) return written;
  return write_without_sigpipe(input_.get(), "\n");
}

void ChildProcess::close_input() {
  std::lock_guard lock(input_mutex_);
  input_.reset();
}

void ChildProcess::kill() {
  std::lock_guard lock(state_mutex_);
  if (!status_) ::kill(pid_, SIGKILL);
}

bool ChildProcess::exited() {
  std::lock_guard lock(state_mutex_);
  if (status_) return true;
  // With WNOHANG, waitid also succeeds when the child is still running and then leaves si_pid at
  // zero, which is why the struct starts zeroed and the pid is compared.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == pid_;
}

ExitStatus ChildProcess::wait() {
  // Wait without reaping first, so the pid stays ours (a zombie) while kill() may still use it;
  // the reap and the record of its status then happen together under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard lock(state_mutex_);
  // Of several threads waiting at once, the first to get the lock reaps and the others read its
  // record. If waitpid fails, a status with neither code nor signal is recorded.
  if (!status_) {
    int raw = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
    }
    status_ = reaped == pid_ ? exit_status_of(raw) : ExitStatus{};
  }
  return *status_;
}

}  // namespace vantrel::platform
