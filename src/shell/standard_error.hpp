#pragma once

// What a program writes on its standard streams beside the log's file: the log's copies of its lines
// on standard error, which never wait for a reader, and a command's own output (the runner's answer;
// its channel messages, events and failure sentences), which waits for a reader while it takes it and
// never for ever. Lines of either kind reach the reader whole: a copy that cannot go whole is left
// out, never cut.

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "core/result.hpp"

namespace vantrel::shell {

// Copies of log lines (`lines` ends with a line feed) on `stream`, without waiting for a reader: what
// cannot be written at once, whole, is dropped. While a command's own output or an answer holds the
// same place, copies are dropped too.
void echo_lines(std::FILE* stream, std::string_view lines);

// How long a command's own output waits for a reader that takes nothing at all.
inline constexpr std::chrono::seconds kOwnOutputStallBound{30};

// A command's own lines (`lines` ends with a line feed) on standard error: whole, in the order of the
// calls, waiting for the reader while it takes them. Fails with the reason when the reader took nothing
// for `stall`, or when the system refused the write (the reader went away); a line cut short so is
// ended before anything else is written there.
Result<void> write_own_lines(std::string_view lines, std::chrono::milliseconds stall = kOwnOutputStallBound);

// Whether the reader of a command's output on the standard descriptor `fd` (its answer on standard
// output, its own lines on standard error) is still there, asked without waiting (a stream between two
// messages) and without writing anything there: fails as a write there would once it has gone, a pipe
// whose reader closed it, a terminal hung up, a socket whose peer closed it. A file, a reader that is
// only slow, or a TCP peer that only closed its own sending side and still reads, passes.
//
// A TCP peer's close shows at this end only as the end of what it sends, which a peer that merely shut
// its sending side sends too. A peer on this machine is looked up in the kernel's table of sockets,
// which tells the two apart at once; one elsewhere that vanished without a word is found by TCP's own
// keep-alive, which the first look turns on for the connection: within about a minute (or the shorter
// times the socket already has), the connection fails with TCP's words ("Connection timed out"). A
// peer the table does not list (elsewhere, in another network, behind a port redirect) is left to
// that keep-alive.
Result<void> check_output_reader(int fd);

// Puts back as they were the keep-alive settings check_output_reader gave the outputs' TCP connections
// (which may be lent by a shell or a service that goes on with them), once the streams that needed them
// have ended; later looks set nothing.
void put_back_output_readers();

// A command's output on the standard descriptor `fd` (its answer on standard output; on standard error
// as write_own_lines): all of `bytes`, waiting for the reader while it takes them. Fails with the reason
// when the reader took nothing for `stall`, or when the system refused the write.
Result<void> write_output(int fd, std::string_view bytes,
                          std::chrono::milliseconds stall = kOwnOutputStallBound);

// Held while an answer is written to `fd`: when `fd` leads where standard error does (`2>&1`),
// nothing else is written there meanwhile, so the answer stands alone on its line.
class AnswerTurn {
 public:
  explicit AnswerTurn(int fd);
  ~AnswerTurn();
  AnswerTurn(const AnswerTurn&) = delete;
  AnswerTurn& operator=(const AnswerTurn&) = delete;

 private:
  bool held_ = false;
};

// How long a program's last line waits for a reader that takes nothing.
inline constexpr std::chrono::seconds kLastLineBound{2};

// A program's last line on standard error, given in parts, from whichever thread found that it cannot
// go on (memory may be what ran out): nothing is allocated, the parts go together as one line of at
// most 1 KiB, and a reader that takes nothing is waited for only kLastLineBound.
void write_last_line(std::initializer_list<std::string_view> parts) noexcept;

}  // namespace vantrel::shell
