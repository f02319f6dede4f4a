#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

struct ExitStatus {
  std::optional<int> code;    // the exit code, when the child exited
  std::optional<int> signal;  // the signal that ended it, when one did
};

// A child program spoken to in lines over its standard input and output. It is started directly
// (no shell) with the program's environment and no other descriptor of the program; its standard
// error is the program's unless the options say otherwise. A reader thread
// hands every line of its output to `on_line` and calls `on_end` once the output closes. Both run
// on that reader thread and must not destroy the ChildProcess. Destroying the object closes the
// input, kills the child if it still runs, reaps it and stops the reader.
class ChildProcess {
 public:
  using LineHandler = std::function<void(std::string_view line)>;
  using EndHandler = std::function<void()>;

  struct Options {
    // The child's standard error goes to /dev/null instead of the program's.
    bool discard_stderr = false;
    // Lines are handed over as read: line feed kept, carriage return not taken off.
    bool keep_line_feed = false;
    // A line that reaches this many bytes without its line feed is handed over cut, and reading
    // stops there (then `on_end`). 0: no limit.
    size_t max_line_bytes = 0;
  };

  static Result<std::unique_ptr<ChildProcess>> start(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments,
                                                     LineHandler on_line, EndHandler on_end = {});
  static Result<std::unique_ptr<ChildProcess>> start_with(const std::filesystem::path& executable,
                                                          const std::vector<std::string>& arguments,
                                                          Options options, LineHandler on_line,
                                                     EndHandler on_end = {});

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Writes the line and a line feed. A line may not hold a line feed itself. Safe from any thread.
  Result<void> write_line(std::string_view line);
  // Closes the child's standard input; it reads end of file.
  void close_input();
  // Sends SIGKILL unless the child has been reaped already.
  void kill();
  // Waits for the child to end and reaps it; later calls give the same status.
  ExitStatus wait();
  // Whether the child has ended; never waits and does not reap it.
  bool exited();

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd wake_read, UniqueFd wake_write,
               Options options, LineHandler on_line, EndHandler on_end);
  void read_output();

  const pid_t pid_;
  std::mutex input_mutex_;  // guards input_: one writer at a time, no write after close
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  Options options_;
  LineHandler on_line_;
  EndHandler on_end_;
  std::mutex state_mutex_;  // guards status_: a pid is signalled only while it is still ours
  std::optional<ExitStatus> status_;
  std::thread reader_;
};

}  // namespace vantrel::platform
