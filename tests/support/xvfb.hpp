#pragma once

// An Xvfb for a whole test or benchmark process, on a display number the server picks itself, and
// a watchdog that ends a main loop that never finishes.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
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
      // -noreset: an X server resets when its last client leaves and refuses connections meanwhile;
      // a program restarted in place, or started as another ended, would find no display.
      const char* args[] = {"Xvfb",         "-displayfd", "3",   "-screen",  "0",
                            "1920x1080x24", "-nolisten",  "tcp", "-noreset", nullptr};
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
    // GTK's accessibility bridge runs dbus-launch twice per start when no session bus answers; the
    // tests need neither. (The program itself keeps accessibility on for its users.)
    setenv("NO_AT_BRIDGE", "1", 1);
    start_session_bus();
  }
  // One session bus for the display, so nothing the window libraries do launches a bus of its own.
  // It activates no services: a desktop service started on it (a keyring that prompts on the
  // display, say) would wait for a user who is not there.
  void start_session_bus() {
    char config[] = "/tmp/vantrel-bus-XXXXXX";
    const int config_fd = mkstemp(config);
    if (config_fd < 0) return;
    const std::string text =
        "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const bool written = write(config_fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(config_fd);
    int fds[2];
    if (!written || pipe2(fds, O_CLOEXEC) != 0) {
      unlink(config);
      return;
    }
    const std::string config_option = std::string("--config-file=") + config;
    bus_pid_ = fork();
    if (bus_pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(fds[1], 3);
      const char* args[] = {"dbus-daemon", config_option.c_str(), "--nofork", "--print-address=3", nullptr};
      execvp("dbus-daemon", const_cast<char**>(args));
      _exit(127);
    }
    close(fds[1]);
    std::string address;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    close(fds[0]);
    unlink(config);  // read once the bus prints its address
    if (bus_pid_ > 0 && !address.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~Xvfb() {
    for (const pid_t pid : {bus_pid_, pid_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  pid_t pid_ = -1;
  pid_t bus_pid_ = -1;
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

// Runs the host's loop until `done` holds, asking it on the main thread every few milliseconds;
// false when `limit` passed first. For states the host tells no event of, such as what the X server
// shows.
inline bool run_until(platform::WindowHost& host, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(90)) {
  if (done()) return true;
  // A look posted before the loop ended may run in a later loop: it finds `looking` off and leaves
  // `done` and `met` alone.
  auto looking = std::make_shared<std::atomic<bool>>(true);
  // A look is asked for only once the last one has ended: on a busy machine, where a look may take
  // longer than the tick, the loop still comes to work of a lower priority between looks (the web
  // engine's own among it), and the watchdog's end is not held behind a queue of them.
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  bool met = false;
  std::thread ticker([&host, &done, &met, looking, waiting] {
    while (looking->load()) {
      if (!waiting->exchange(true)) {
        host.post([&host, &done, &met, looking, waiting] {
          const bool now_met = looking->load() && done();
          waiting->store(false);
          if (!now_met) return;
          met = true;
          looking->store(false);
          host.quit();
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  {
    Watchdog watchdog(host, limit);
    host.run();
  }
  looking->store(false);
  ticker.join();
  return met;
}

// Runs `task` on the host's main thread once `delay` has passed.
inline void post_after(platform::WindowHost& host, std::chrono::milliseconds delay,
                       std::function<void()> task) {
  std::thread([&host, delay, task = std::move(task)]() mutable {
    std::this_thread::sleep_for(delay);
    host.post(std::move(task));
  }).detach();
}

}  // namespace vantrel::testing
