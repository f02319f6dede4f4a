/*
 * Moves the answer to an end signal out of the signal handler, where little is allowed, onto an
 * ordinary thread. The handler writes the signal's number as one byte to a pipe. A detached thread
 * blocked on the other end reads it, restores the defaults, runs the callback and ends the
 * process.
 */
#include "platform/end_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace vantrel::platform {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the pipe through which the runner's handler hands the signal to the thread that
// answers it.
std::atomic<int> told{-1};

void hand_on(int signal) {
  // The interrupted code may be about to read errno, which a failing write would change.
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  if (const int fd = told.load(); fd >= 0) (void)!::write(fd, &number, 1);
  errno = saved;
}

}  // namespace

void catch_end_signals(void (*handler)(int)) {
  for (const int signal : kEndSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction caught {};
    caught.sa_handler = handler;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    ::sigaction(signal, &caught, nullptr);
  }
}

void end_signals_by_default(void (*handler)(int)) {
  for (const int signal : kEndSignals) {
    struct sigaction current {};
    // A signal left ignored, or given another handler since, does not match and stays as it is.
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != handler) continue;
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
  }
}

void end_after(std::function<void(int signal)> before_ending) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  try {
    std::thread([reader = ends[0], before_ending = std::move(before_ending)] {
      unsigned char number = 0;
      while (::read(reader, &number, 1) != 1) {
        if (errno != EINTR) return;
      }
      // Only the first is answered: a second ends the process as by default.
      end_signals_by_default(hand_on);
      // If the kill below does not end the process, the exit code still names the signal: 143 for
      // SIGTERM (15).
      before_ending(number);
      ::kill(::getpid(), number);
      ::_exit(128 + number);
    }).detach();
  } catch (const std::system_error&) {
    ::close(ends[0]);
    ::close(ends[1]);
    return;
  }
  // Must precede the handlers: a signal caught while this is -1 would be lost.
  told.store(ends[1]);
  catch_end_signals(hand_on);
}

}  // namespace vantrel::platform
