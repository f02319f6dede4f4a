#include "shell/standard_error.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/files.hpp"
#include "platform/tcp_peer.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReopenFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The master end of a pseudo-terminal answers with the number of its other end. Opened again by its
// name it would be a new pseudo-terminal, not this one.
bool is_pty_master(int fd) {
  unsigned number = 0;
  return ::ioctl(fd, TIOCGPTN, &number) == 0;
}

// How bytes reach the place a standard descriptor leads to.
enum class Way {
  plain,   // a regular file or a device other than a terminal: it never waits for a reader
  socket,  // a journal's: sent to without waiting
  own,     // a pipe or terminal opened anew, without waiting, through a description of our own
  as_is,   // the descriptor itself, only when a poll that does not wait says there is room
  none,    // a terminal no write to is sure not to wait: copies of log lines are left out
};

// Whether `fd` leads to the file `target` still.
bool opens_file(int fd, const struct stat& target) {
  struct stat opened {};
  return ::fstat(fd, &opened) == 0 && platform::same_file(opened, target);
}

// Whether the terminal `fd` is the one that controls this process's session, so that /dev/tty opens
// that same terminal. The system answers a terminal's session only to a process it controls; the
// master side of a pseudo-terminal (which answers for the other side) is left out.
bool controls_this_session(int fd) {
  pid_t session = 0;
  return ::ioctl(fd, TIOCGSID, &session) == 0 && session == ::getsid(0) && !is_pty_master(fd);
}

// Whether the standard descriptor `fd` was closed when the program started: it then holds /dev/null
// for reading, and nobody asked for what would be written there.
bool closed_at_start(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

// Where a standard descriptor leads, and how bytes reach it there.
//
// O_NONBLOCK is never set on the standard descriptor itself: its open file description is shared with
// the shell and every other process on that terminal or pipe, which would then meet EAGAIN in writes
// of their own. Bytes go through a description of our own instead, opened anew on the same pipe or
// terminal with O_NONBLOCK (through /proc/self/fd); a socket (a journal's) is sent to with
// MSG_DONTWAIT. A terminal that belongs to another user (after su or runuser) cannot be opened so; when
// it controls this session, /dev/tty opens it all the same. Any other such terminal gets no copies of
// log lines: no write to it is sure not to wait (its poll tells of room for one byte, a line feed may
// take two, another writer may fill it first, and a terminal stopped with Ctrl-S takes nothing). The
// master end of a pseudo-terminal, which would open as another one, and a pipe that cannot be opened
// again are written as they are, a piece at a time and only when a poll that does not wait says there
// is room (on a pipe, room for a piece of PIPE_BUF bytes). A regular file or another device is written
// as it is: it does not wait for a reader, and opening a device again may do something (a tape
// rewinds).
struct Target {
  int fd = -1;
  struct stat file {};
  Way way = Way::plain;
  platform::UniqueFd own;
  bool closed = false;  // closed when the program started

  Target() = default;
  Target(int standard, const struct stat& leads_to)
      : fd(standard), file(leads_to), closed(closed_at_start(standard)) {
    const bool terminal = ::isatty(fd) != 0;
    if (S_ISSOCK(file.st_mode)) {
      way = Way::socket;
    } else if (!S_ISFIFO(file.st_mode) && !terminal) {
      way = Way::plain;
    } else if (terminal && is_pty_master(fd)) {
      way = Way::as_is;
    } else {
      own.reset(::open(fmt::format("/proc/self/fd/{}", fd).c_str(), kReopenFlags));
      if (own && !opens_file(own.get(), file)) own.reset();
      if (!own && terminal && controls_this_session(fd)) own.reset(::open("/dev/tty", kReopenFlags));
      way = own ? Way::own : terminal ? Way::none : Way::as_is;
    }
  }

  bool still(int standard, const struct stat& leads_to) const {
    return fd == standard && platform::same_file(file, leads_to);
  }
  bool pipe() const { return S_ISFIFO(file.st_mode); }

  // One write of what may go now, or -1 with errno (EAGAIN: no room now). `waiting`: the caller waits
  // for the rest, so a terminal no copy goes to is written as it is, in small pieces.
  ssize_t try_put(std::string_view bytes, bool waiting) const {
    switch (way) {
      case Way::plain:
        return ::write(fd, bytes.data(), bytes.size());
      case Way::socket:
        return ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      case Way::own:
        return ::write(own.get(), bytes.data(), bytes.size());
      case Way::none:
        if (!waiting) {
          errno = EAGAIN;
          return -1;
        }
        [[fallthrough]];
      case Way::as_is: {
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, 0) != 1 || room.revents != POLLOUT) {
          // A pipe whose reader went away shows as an error; no write is made, which would raise SIGPIPE.
          errno = (room.revents & POLLERR) != 0 ? EPIPE : EAGAIN;
          return -1;
        }
        // A pipe takes a piece of PIPE_BUF bytes whole once a poll says there is room; a terminal's
        // poll promises less.
        return ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), pipe() ? PIPE_BUF : 256));
      }
    }
    return -1;
  }

  // How many of `bytes` went out without waiting.
  std::size_t put_now(std::string_view bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = try_put(bytes.substr(done), false);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  // Writes all of `bytes`, waiting for room while the reader takes what went before; fails when the
  // reader took nothing for `stall` or the write was refused. `done` tells how far it got.
  Result<void> put_waiting(std::string_view bytes, std::chrono::milliseconds stall, std::size_t& done) const {
    const int poll_fd = way == Way::own ? own.get() : fd;
    done = 0;
    // The bound runs from the last write that took something; the clock is read only once a write
    // had to wait, so a reader that keeps up costs no clock reads.
    std::optional<Clock::time_point> deadline;
    while (done < bytes.size()) {
      const ssize_t n = try_put(bytes.substr(done), true);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        deadline.reset();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(platform::system_error_text(errno));
      if (!deadline) deadline = Clock::now() + stall;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        return fail(fmt::format("its reader took nothing for {} seconds",
                                std::chrono::duration_cast<std::chrono::seconds>(stall).count()));
      }
      // A poll wakes when room comes; it is asked again every second, for a terminal whose room it does
      // not report and for a reader that went away.
      pollfd room{poll_fd, POLLOUT, 0};
      ::poll(&room, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    }
    return {};
  }
};

// Whether a write of `size` bytes to the pipe `fd` goes whole or not at all, without waiting. Any
// other kind of file takes what it can.
bool goes_whole(const Target& target, std::size_t size) {
  if (!target.pipe() || size <= PIPE_BUF) return true;
  int waiting = 0;
  const int capacity = ::fcntl(target.fd, F_GETPIPE_SZ);
  return ::ioctl(target.fd, FIONREAD, &waiting) == 0 && waiting == 0 && capacity > 0 &&
         static_cast<std::size_t>(capacity) >= size;
}

// Standard error, shared by the log's copies of its lines and a command's own output.
//
// Copies never wait for a reader: behind a terminal paused with Ctrl-S, a pager that stopped reading or
// a stuck collector, a write that waited would hold up whichever thread logs (the windows' thread, an
// end signal's own line) for as long as the reader stays away. A command's own output is what its
// reader came for: it waits while the reader takes it, and gives up only when the reader took nothing
// for a long bound. One of them at a time holds the turn to write there; copies that find it held are
// dropped.
//
// A pipe takes a write of up to PIPE_BUF bytes whole or not at all; a longer one may stop part-way
// when room runs out, and another writer's bytes (`2>&1`: the answer) would then follow half a line. A
// copy longer than that goes only into an empty pipe that holds it whole.
// Set as the program's last line is about to be written: it is the last, and the threads still
// running until the process ends add nothing after it.
std::atomic<bool> last_line_given{false};

class StandardError {
 public:
  void echo(std::FILE* stream, std::string_view lines) {
    const int fd = ::fileno(stream);
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0 || S_ISREG(file.st_mode)) {
      std::fwrite(lines.data(), 1, lines.size(), stream);
      return;
    }
    std::lock_guard lock(mutex_);
    if (turn_taken_ || last_line_given.load()) return;
    // Standard error is unbuffered: nothing the stream holds has to go before these bytes. Whoever else
    // writes the stream holds its lock while at it (a library's message): a copy that would have to
    // wait for them is dropped.
    if (::ftrylockfile(stream) != 0) return;
    const std::unique_ptr<std::FILE, decltype(&::funlockfile)> locked(stream, &::funlockfile);
    const Target& target = target_for(fd, file);
    if (target.way == Way::none) return;
    // A line cut short on a terminal is ended before the next one, so that no two run together.
    if (cut_short_) {
      if (target.put_now("\n") == 0) return;
      cut_short_ = false;
    }
    if (!goes_whole(target, lines.size())) return;
    const std::size_t written = target.put_now(lines);
    cut_short_ = written > 0 && written < lines.size();
  }

  // The program's last line is about to go (last_line_given is set): a copy or line being written
  // ends first, so that nothing follows the last line. Waited for only briefly, by trying, since memory
  // may be what ran out and a reader may take nothing.
  void let_the_last_line_go_last() noexcept {
    for (int tries = 0; tries < 200; ++tries) {
      if (mutex_.try_lock()) {
        const bool free = !turn_taken_;
        mutex_.unlock();
        if (free) return;
      }
      const timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }

  // With the turn held, standard error's own output.
  Result<void> write_own(std::string_view lines, std::chrono::milliseconds stall) {
    const int fd = STDERR_FILENO;
    const Target* target = nullptr;
    {
      std::unique_lock lock(mutex_);
      take_turn(lock);
      if (last_line_given.load()) {
        turn_taken_ = false;
        turn_free_.notify_one();
        return {};
      }
      // Where standard error leads is looked up for the first line only: a streaming command writes
      // thousands, and nothing in a command points its standard error elsewhere meanwhile.
      if (target_.fd != fd) {
        struct stat file {};
        if (::fstat(fd, &file) != 0) {
          const int error = errno;
          turn_taken_ = false;
          turn_free_.notify_one();
          return fail(platform::system_error_text(error));
        }
        target_for(fd, file);
      }
      target = &target_;
      if (target->closed) {
        turn_taken_ = false;
        turn_free_.notify_one();
        return {};
      }
    }
    // With the turn held, no copy touches the target or the state below.
    ::flockfile(stderr);
    Result<void> written = end_cut_line(*target, stall);
    if (written) {
      std::size_t done = 0;
      written = target->put_waiting(lines, stall, done);
      cut_short_ = !written && done > 0;
    }
    ::funlockfile(stderr);
    give_turn();
    return written;
  }

  // Holds standard error for an answer written to `fd` when `fd` leads there too (`2>&1`). A line cut
  // short there is ended first, so that the answer begins a line.
  bool hold_for(int fd) {
    struct stat answer {
    }, file{};
    if (::fstat(fd, &answer) != 0 || ::fstat(STDERR_FILENO, &file) != 0 || answer.st_dev != file.st_dev ||
        answer.st_ino != file.st_ino)
      return false;
    const Target* target = nullptr;
    {
      std::unique_lock lock(mutex_);
      take_turn(lock);
      target = &target_for(STDERR_FILENO, file);
    }
    (void)end_cut_line(*target, kOwnOutputStallBound);
    return true;
  }

  void give_turn() {
    std::lock_guard lock(mutex_);
    turn_taken_ = false;
    turn_free_.notify_one();
  }

 private:
  void take_turn(std::unique_lock<std::mutex>& lock) {
    turn_free_.wait(lock, [&] { return !turn_taken_; });
    turn_taken_ = true;
  }

  // With the turn held.
  Result<void> end_cut_line(const Target& target, std::chrono::milliseconds stall) {
    if (!cut_short_) return {};
    std::size_t done = 0;
    auto ended = target.put_waiting("\n", stall, done);
    if (ended) cut_short_ = false;
    return ended;
  }

  // Under the lock or with the turn held. The target `fd` leads to, kept while it leads there.
  const Target& target_for(int fd, const struct stat& file) {
    if (!target_.still(fd, file)) target_ = Target(fd, file);
    return target_;
  }

  std::mutex mutex_;  // guards the turn; the rest below while nobody holds the turn, else its holder
  std::condition_variable turn_free_;
  bool turn_taken_ = false;  // a command's own output or an answer is being written
  bool cut_short_ = false;   // a line stopped part-way (a terminal's, or a reader that stopped)
  Target target_;
};

// Never destroyed: lines may still be written while the process's statics are destroyed.
// The one StandardError once made, for the last line, which allocates nothing to make it.
std::atomic<StandardError*> made{nullptr};

StandardError& standard_error() {
  static StandardError* const shared = [] {
    auto* made_now = new StandardError;
    made.store(made_now);
    return made_now;
  }();
  return *shared;
}

// How soon a TCP reader that vanished without a word (its machine off, its network gone) is found:
// TCP's keep-alive asks after 30 seconds of quiet, then every 10 seconds, and three unanswered probes,
// or bytes unacknowledged for as long, end the connection; about a minute in all.
constexpr platform::SilentPeerBound kSilentReaderBound{
    .quiet = std::chrono::seconds(30), .interval = std::chrono::seconds(10), .probes = 3};

// The standard descriptors whose readers a stream looks at, and whether each is a TCP connection,
// which is given TCP's keep-alive when first looked at, until the stream ends.
class OutputReaders {
 public:
  bool tcp(int fd) {
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISSOCK(file.st_mode)) return false;
    std::lock_guard lock(mutex_);
    auto [known, added] = known_.try_emplace(fd);
    if (added || !platform::same_file(known->second.file, file)) {
      known->second = {file, platform::is_tcp_socket(fd), std::nullopt};
      // A socket that refuses the keep-alive still ends a stream once its reader takes nothing for
      // the output's stall bound.
      if (known->second.tcp && !put_back_)
        known->second.keep_alive = platform::bound_silent_peer(fd, kSilentReaderBound);
    }
    return known->second.tcp;
  }

  void put_back() {
    std::lock_guard lock(mutex_);
    put_back_ = true;
    for (auto& [fd, known] : known_) {
      struct stat file {};
      if (known.keep_alive && ::fstat(fd, &file) == 0 && platform::same_file(known.file, file))
        (void)platform::put_back_keep_alive(fd, *known.keep_alive);
      known.keep_alive.reset();
    }
  }

 private:
  struct Known {
    struct stat file {};
    bool tcp = false;
    std::optional<platform::KeepAliveChange> keep_alive;  // what the first look set
  };
  std::mutex mutex_;  // guards known_ and put_back_
  std::map<int, Known> known_;
  bool put_back_ = false;  // the stream ended: nothing is set any more
};

OutputReaders& output_readers() {
  static auto* const readers = new OutputReaders;
  return *readers;
}

// The words a write to the socket `fd` would meet once its reader has gone: TCP's own, where it gave
// up on a silent peer; a broken pipe otherwise (a reset included, as a second write meets it).
int socket_gone_error(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return EPIPE;
  return error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH ? error : EPIPE;
}

}  // namespace

void echo_lines(std::FILE* stream, std::string_view lines) {
  if (last_line_given.load()) return;
  standard_error().echo(stream, lines);
}

Result<void> write_own_lines(std::string_view lines, std::chrono::milliseconds stall) {
  if (last_line_given.load()) return {};
  return standard_error().write_own(lines, stall);
}

Result<void> check_output_reader(int fd) {
  const bool tcp = output_readers().tcp(fd);
  // Asked only for a peer's end, a poll still reports these: POLLERR on a pipe whose reading end is
  // closed or a socket reset or given up by TCP's keep-alive, POLLHUP on a terminal hung up or a
  // socket shut both ways (a Unix socket's peer that closed it). A peer's end alone (POLLRDHUP) is
  // what a socket's reader that only stopped sending shows too: it still reads. A TCP peer on this
  // machine shows which it is in the kernel's table.
  pollfd gone{fd, POLLRDHUP, 0};
  if (::poll(&gone, 1, 0) != 1) return {};
  if ((gone.revents & (POLLERR | POLLHUP)) == 0) {
    if ((gone.revents & POLLRDHUP) != 0 && tcp && platform::look_up_tcp_peer(fd) == platform::TcpPeer::gone)
      return fail(platform::system_error_text(EPIPE));
    return {};
  }
  struct stat file {};
  const bool stat_ok = ::fstat(fd, &file) == 0;
  if (stat_ok && S_ISSOCK(file.st_mode)) return fail(platform::system_error_text(socket_gone_error(fd)));
  // The words a write there would have met.
  return fail(platform::system_error_text(stat_ok && S_ISFIFO(file.st_mode) ? EPIPE : EIO));
}

void put_back_output_readers() {
  output_readers().put_back();
}

Result<void> write_output(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  if (fd == STDERR_FILENO) return standard_error().write_own(bytes, stall);
  struct stat file {};
  if (::fstat(fd, &file) != 0) return fail(platform::system_error_text(errno));
  const Target target(fd, file);
  std::size_t done = 0;
  return target.put_waiting(bytes, stall, done);
}

AnswerTurn::AnswerTurn(int fd) : held_(standard_error().hold_for(fd)) {}

AnswerTurn::~AnswerTurn() {
  if (held_) standard_error().give_turn();
}

void write_last_line(std::initializer_list<std::string_view> parts) noexcept {
  last_line_given.store(true);
  if (StandardError* shared = made.load()) shared->let_the_last_line_go_last();
  char line[1024];
  std::size_t size = 0;
  for (const std::string_view part : parts) {
    const std::size_t n = std::min(part.size(), sizeof line - size);
    std::memcpy(line + size, part.data(), n);
    size += n;
  }
  const int fd = STDERR_FILENO;
  struct stat target {};
  if (::fstat(fd, &target) != 0 || S_ISREG(target.st_mode)) {
    (void)platform::write_all(fd, std::string_view(line, size));
    return;
  }
  // A description that does not wait, where one opens as the same pipe or terminal ("/proc/self/fd/2"
  // is a fixed text: nothing to allocate).
  platform::UniqueFd own;
  if ((S_ISFIFO(target.st_mode) || ::isatty(fd) != 0) && !is_pty_master(fd)) {
    own.reset(::open("/proc/self/fd/2", kReopenFlags));
    if (own && !opens_file(own.get(), target)) own.reset();
  }
  const int out = own ? own.get() : fd;
  const auto deadline = Clock::now() + kLastLineBound;
  for (std::size_t done = 0; done < size;) {
    ssize_t n = -1;
    errno = EAGAIN;
    if (S_ISSOCK(target.st_mode)) {
      n = ::send(fd, line + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else if (own) {
      n = ::write(out, line + done, size - done);
    } else if (pollfd room{fd, POLLOUT, 0}; ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0) {
      n = ::write(fd, line + done, std::min<std::size_t>(size - done, PIPE_BUF));
    }
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd room{out, POLLOUT, 0};
    ::poll(&room, 1, static_cast<int>(left.count()));
  }
}

}  // namespace vantrel::shell
