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
// (no shell) with the program's environment; its standard error is the program's. A reader thread
// hands every line of its output to `on_line` and calls `on_end` once the output closes. Both run
// on that reader thread and must not destroy the ChildProcess. Destroying the object closes the
// input, kills the child if it still runs, reaps it and stops the reader.
class ChildProcess {
 public:
  using LineHandler = std::function<void(std::string_view line)>;
  using EndHandler = std::function<void()>;

  static Result<std::unique_ptr<ChildProcess>> start(const std::filesystem::path& executable,
                                                     const std::vector<std::string>& arguments,
                                                     LineHandler on_line, EndHandler on_end = {});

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

  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd wake_read, UniqueFd wake_write,
               LineHandler on_line, EndHandler on_end);
  void read_output();

  const pid_t pid_;
  std::mutex input_mutex_;  // guards input_: one writer at a time, no write after close
  UniqueFd input_;
  UniqueFd output_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  LineHandler on_line_;
  EndHandler on_end_;
  std::mutex state_mutex_;  // guards status_: a pid is signalled only while it is still ours
  std::optional<ExitStatus> status_;
  std::thread reader_;
};

}  // namespace vantrel::platform
