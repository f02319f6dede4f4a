#pragma once

// A reader that stopped reading: a pipe the program under test finds full, and the reader coming back
// once the program waits for it.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/unique_fd.hpp"
#include "support/child_processes.hpp"

namespace vantrel::testing {

// Writes to the pipe `fd` until it takes no more, through a description of its own that does not wait:
// the descriptor itself is left blocking, as the program that gets it finds it. False when no such
// description could be opened.
inline bool fill_pipe(int fd) {
  const platform::UniqueFd own(
      ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK));
  if (!own) return false;
  const std::string block(4096, 'f');
  while (::write(own.get(), block.data(), block.size()) > 0) {
  }
  while (::write(own.get(), block.data(), 1) > 0) {
  }
  return true;
}

// Runs `come_back` once, on a thread of its own, when a child of this process named `name` has every
// thread asleep (it waits, for a reader that stopped say); `come_back` may go on until it is told to
// stop. Stops and waits for that thread when destroyed.
class WhenChildWaits {
 public:
  WhenChildWaits(std::string name, std::function<void(const std::atomic<bool>& stop)> come_back)
      : thread_([this, name = std::move(name), come_back = std::move(come_back)] {
          while (!stop_) {
            for (const pid_t pid : children_named(name)) {
              if (!all_threads_sleep(pid)) continue;
              came_ = true;
              come_back(stop_);
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~WhenChildWaits() {
    stop_ = true;
    thread_.join();
  }
  WhenChildWaits(const WhenChildWaits&) = delete;
  WhenChildWaits& operator=(const WhenChildWaits&) = delete;

  bool came() const { return came_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> came_{false};
  std::thread thread_;
};

// Reads the pipe `fd` (its reading end) into `text` until `stop`, or until its end.
inline void read_until(int fd, const std::atomic<bool>& stop, std::string& text) {
  char buffer[65536];
  while (!stop) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 20) != 1) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace vantrel::testing
