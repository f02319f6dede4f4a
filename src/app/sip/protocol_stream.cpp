/*
 * Frames outgoing protocol lines onto a private descriptor and turns standard input into a queue
 * of command lines. read_stdin is the producer: it splits chunks at line feeds and pushes each
 * line under the mutex, while next hands them out in arrival order. At end of input closed_ is
 * set, yet lines already queued can still be taken.
 */
#include "app/sip/protocol_stream.hpp"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "features/phone/protocol.hpp"

namespace vantrel::sip {

std::optional<ProtocolOut> ProtocolOut::take_stdout() {
  // The copy must come first: dup2 below closes the old descriptor 1, and the protocol's stream
  // would be lost with it.
  const int fd = ::dup(STDOUT_FILENO);
  if (fd < 0) return std::nullopt;
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return std::nullopt;
  return ProtocolOut(fd);
}

void ProtocolOut::write_line(std::string_view line) const {
  std::string framed;
  framed.reserve(line.size() + 1);
  framed.append(line);
  framed.push_back('\n');
  size_t done = 0;
  while (done < framed.size()) {
    const ssize_t n = ::write(fd_, framed.data() + done, framed.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may accept only part of the line, so the loop resumes after the bytes already sent.
    done += static_cast<size_t>(n);
  }
}

void wipe(std::string& text) {
  sodium_memzero(text.data(), text.size());
}

void CommandQueue::read_stdin() {
  // The line is built in a buffer reserved once at its largest size, so that no reallocation
  // leaves a copy of a password behind in freed memory.
  constexpr size_t kLineLimit = features::phone::kCommandTextLimit;
  std::array<char, 4096> chunk{};
  CommandLine line;
  line.text.reserve(kLineLimit + 1);
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = chunk[static_cast<size_t>(i)];
      if (c == '\n') {
        push(std::move(line));
        line = CommandLine{};
        line.text.reserve(kLineLimit + 1);
      } else if (line.text.size() < kLineLimit) {
        line.text.push_back(c);
      } else {
        // Excess bytes are dropped up to the next line feed; the shortened line is still queued,
        // carrying this flag.
        line.too_long = true;
      }
    }
    sodium_memzero(chunk.data(), chunk.size());
  }
  // A last line without a line feed is wiped, not queued.
  wipe(line.text);
  std::lock_guard lock(mutex_);
  closed_ = true;
  arrived_.notify_all();
}

void CommandQueue::push(CommandLine line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
  arrived_.notify_all();
}

std::optional<CommandLine> CommandQueue::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, wait, [this] { return !lines_.empty() || closed_; });
  if (lines_.empty()) return std::nullopt;
  CommandLine line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

bool CommandQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_ && lines_.empty();
}

}  // namespace vantrel::sip
