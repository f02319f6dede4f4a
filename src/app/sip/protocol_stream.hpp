#pragma once

// The engine's two protocol streams. Replies and state events go out on a descriptor of their own,
// taken from standard output at start, while descriptor 1 is pointed at standard error: whatever the
// SIP library or its plug-ins print can then never land in the middle of the protocol. Commands come
// in on standard input, one line each, read on a thread of their own into a queue the core's thread
// drains.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace vantrel::sip {

class ProtocolOut {
 public:
  // Moves the protocol to a copy of descriptor 1 and sends descriptor 1 to standard error.
  static std::optional<ProtocolOut> take_stdout();
  // One line, its line feed added; a closed reader is ignored (the engine then ends on its own
  // when standard input closes).
  void write_line(std::string_view line) const;

 private:
  explicit ProtocolOut(int fd) : fd_(fd) {}
  int fd_;
};

// A command line as read, without its line feed. The bytes are wiped by whoever consumes it.
struct CommandLine {
  std::string text;
  bool too_long = false;
};

class CommandQueue {
 public:
  // The reader thread: reads standard input until it closes.
  void read_stdin();
  // The next line, waiting at most `wait`; nothing when none came. `closed` says standard input
  // has ended and every line before the end has been taken.
  std::optional<CommandLine> next(std::chrono::milliseconds wait);
  bool closed() const;

 private:
  void push(CommandLine line);
  mutable std::mutex mutex_;  // guards lines_ and closed_
  std::condition_variable arrived_;
  std::deque<CommandLine> lines_;
  bool closed_ = false;
};

// Overwrites a text's bytes with zeros: command lines can carry the SIP password.
void wipe(std::string& text);

}  // namespace vantrel::sip
