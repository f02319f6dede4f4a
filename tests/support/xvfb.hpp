#pragma once

// An Xvfb for a whole test or benchmark process, on a display number the server picks itself, and
// a watchdog that ends a main loop that never finishes.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/window_host.hpp"

namespace vantrel::testing {

class Xvfb {
 public:
  static Xvfb& instance() {
    static Xvfb server;
    return server;
  }
  bool running() const { return pid_ > 0; }
  const std::string& problem() const { return problem_; }

 private:
  Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      problem_ = "no pipe for Xvfb";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // a process that dies takes its server along
      dup2(fds[1], 3);
      const char* args[] = {"Xvfb",         "-displayfd", "3",   "-screen", "0",
                            "1920x1080x24", "-nolisten",  "tcp", nullptr};
      execvp("Xvfb", const_cast<char**>(args));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (pid_ < 0 || number.empty()) {
      if (pid_ > 0) waitpid(pid_, nullptr, 0);
      pid_ = -1;
      problem_ = "Xvfb could not be started (is the xvfb package installed?)";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid_ = -1;
  std::string problem_;
};

// Ends the host's main loop after `limit` unless destroyed first.
class Watchdog {
 public:
  Watchdog(platform::WindowHost& host, std::chrono::seconds limit = std::chrono::seconds(90))
      : thread_([this, &host, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            host.post([&host] { host.quit(); });
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Runs `task` on the host's main thread once `delay` has passed.
inline void post_after(platform::WindowHost& host, std::chrono::milliseconds delay,
                       std::function<void()> task) {
  std::thread([&host, delay, task = std::move(task)]() mutable {
    std::this_thread::sleep_for(delay);
    host.post(std::move(task));
  }).detach();
}

}  // namespace vantrel::testing
