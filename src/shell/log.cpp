#include "shell/log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/unique_fd.hpp"
#include "shell/standard_error.hpp"

namespace vantrel::log {
namespace fs = std::filesystem;

namespace {

// The open log. Created once and kept for the life of the process (tests excepted).
struct Writer {
  std::mutex mutex;  // guards every field below: the size check, a rotation and one append at a time
  // -1 while the writer has no file (its folder removed, a rotation failed half-way): the next line
  // opens the file at the log's name again.
  int fd = -1;
  fs::path path;
  std::uint64_t written = 0;  // bytes in the current file: its size when this writer last held it
  bool broken = false;        // set when a writer failed half-way; the file is left alone from then on
  bool closed = false;        // set by close(); nothing is written from then on
  // The last file lock was not had within kFileLockWait: later lines try for it without waiting until
  // one is had again, so that a program stopped while holding it costs one wait, not one per line.
  bool lock_stuck = false;
  // The writer lost its file and said so: the lines until it opens one again are not told one by one.
  bool loss_told = false;
  // The lines written while the writer had no file, for the file once it has one again (at most
  // kWithoutAFileBacklogBytes), and what was dropped of them past that.
  std::string backlog;
  std::uint64_t backlog_dropped_lines = 0;
  std::uint64_t backlog_dropped_bytes = 0;
  // What was set aside at the log's name when the writer last opened a file there: said in the file
  // before the writer's next line.
  std::string set_aside_note;
  // While the writer has no file: when the file at the log's name is tried next, and what stood at the
  // name when it was last tried. Something else there is tried at once.
  std::chrono::steady_clock::time_point next_open_try{};
  struct stat tried_at {};
  int tried_error = 0;

  ~Writer() {
    if (fd >= 0) ::close(fd);
  }
};

// The test seam of read_tail; set only while no other thread reads the tail.
std::function<void()> g_tail_pause;

// Set once by open(); read without locking afterwards.
constinit std::atomic<Writer*> g_writer{nullptr};

constinit std::atomic<bool> g_echo_redirected{false};
constinit std::atomic<std::FILE*> g_echo_stream{nullptr};
constinit std::atomic<std::int64_t (*)()> g_clock{nullptr};

std::FILE* echo_stream() {
  return g_echo_redirected.load(std::memory_order_relaxed) ? g_echo_stream.load(std::memory_order_relaxed)
                                                           : stderr;
}

// The log's own failures go to standard error (the echo stream) only, never to a caller nor into the log.
void tell(std::string_view text) {
  echo_text(text);
}

std::string errno_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

void tell_write_failure(std::string_view error) {
  tell(fmt::format("applog: could not write the log: {}\n", error));
}

// The log's files are opened only when the name in the folder is the file itself: a symbolic link is
// never followed, and a second name of a file elsewhere (a hard link) or something that is not a plain
// file (a pipe would hold the open up) counts as a file that cannot be opened. So nothing outside the
// folder is ever written to, read into a diagnostics file or narrowed.
std::expected<platform::UniqueFd, std::string> open_own_file(const fs::path& path, int flags,
                                                             mode_t mode = 0) {
  platform::UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("it is not a plain file"));
  if (st.st_nlink != 1) return std::unexpected(std::string("the file has another name outside the log"));
  return fd;
}

// The log names the user's records and addresses: owner-only, like the token files. A file an older
// build left wider is narrowed when it is opened.
std::expected<int, std::string> open_for_append(const fs::path& path) {
  auto fd = open_own_file(path, O_WRONLY | O_APPEND | O_CREAT, platform::kOwnerOnlyFile);
  if (!fd) return std::unexpected(std::move(fd.error()));
  ::fchmod(fd->get(), platform::kOwnerOnlyFile);
  return fd->release();
}

// What the log writes at its name as it is: a plain file of this user's, which it may write and which
// has no other name.
bool log_file_in_order(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IWUSR) != 0 &&
         info.st_nlink == 1;
}

// Under the writer's mutex, after the file at the log's name could not be opened (`error`): what
// stands there, when it is not in order and the log's folder is this user's, is set aside (a file
// another user left there, root's after a sudo; a link; a second name of a file elsewhere, which a
// snapshot or a de-duplication tool makes; a folder), so that a new file can be started in its place.
// True when something was taken off the name; what it was is noted for the file.
std::expected<bool, std::string> set_aside_what_blocks(Writer& w, const std::string& error) {
  struct stat found {};
  struct stat folder {};
  if (::lstat(w.path.c_str(), &found) != 0 || log_file_in_order(found) ||
      ::stat(w.path.parent_path().c_str(), &folder) != 0 || folder.st_uid != ::geteuid())
    return false;
  // What stands at the names beside the log for what is set aside is the program's own old logs: the
  // oldest gives way, so that nothing kept at the log's name stops the log for good.
  auto aside = platform::set_aside(w.path, found, log_file_in_order, platform::GiveWay::own_files);
  if (!aside) return std::unexpected(fmt::format("{}; {}", error, aside.error().message));
  if (!*aside) return true;
  const std::string what =
      fmt::format("the log could not be written to {}, which was {}", w.path.string(), (*aside)->was);
  w.set_aside_note = (*aside)->kept_as ? fmt::format("{}: it was set aside as {}, and a new log file started",
                                                     what, (*aside)->kept_as->string())
                                       : fmt::format("{}: it was removed, and a new log file started", what);
  return true;
}

// Opens the writer's current file for appending and counts what it holds already. What stands at the
// log's name and cannot be opened or written as the log is set aside first (set_aside_what_blocks).
// The failure is the system's text.
std::expected<void, std::string> open_current_file(Writer& w) {
  auto fd = open_for_append(w.path);
  if (!fd) {
    auto aside = set_aside_what_blocks(w, fd.error());
    if (!aside) return std::unexpected(std::move(aside.error()));
    if (*aside) fd = open_for_append(w.path);
    if (!fd) return std::unexpected(std::move(fd.error()));
  }
  w.fd = *fd;
  w.loss_told = false;
  struct stat st {};
  w.written = ::fstat(w.fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return {};
}

// The log's folder, made owner-only with the folders above it that are missing; one an older build
// left open to others is narrowed. The owner's own rights are the user's: a folder the user made
// read-only stays so.
std::expected<void, std::string> make_log_folder(const fs::path& folder) {
  if (auto made = platform::create_private_folder(folder); !made)
    return std::unexpected(made.error().message);
  (void)platform::narrow_to_owner(folder);
  return {};
}

// How long a writer without a file leaves the file at the log's name before it tries it again, while
// the same thing stands there.
constexpr std::chrono::seconds kOpenRetryPause{1};

// Under the writer's mutex, for a writer with no file: opens the file at the log's name, making the
// folder again when it is gone (`rm -rf` of the program's state folder or of its logs). Only the first
// failure after the writer had a file is told.
void open_at_the_name(Writer& w) {
  auto opened = open_current_file(w);
  if (!opened) {
    if (auto made = make_log_folder(w.path.parent_path()); made)
      opened = open_current_file(w);
    else
      opened = std::unexpected(std::move(made.error()));
  }
  if (opened) return;
  w.next_open_try = std::chrono::steady_clock::now() + kOpenRetryPause;
  w.tried_error = ::lstat(w.path.c_str(), &w.tried_at) == 0 ? 0 : errno;
  if (!std::exchange(w.loss_told, true)) tell_write_failure(opened.error());
}

// Whether a writer without a file tries the file at the log's name for this line: once a pause has
// passed since the last try, or at once when something else stands there now (the file a runner made
// again, a link taken away). So a flood of lines without a file costs a look at the name a line, not an
// open and a setting aside; the lines meanwhile reach the echo alone.
bool open_due(const Writer& w) {
  if (std::chrono::steady_clock::now() >= w.next_open_try) return true;
  struct stat now {};
  const int error = ::lstat(w.path.c_str(), &now) == 0 ? 0 : errno;
  if (error != w.tried_error) return true;
  return error == 0 && (!platform::same_file(now, w.tried_at) || now.st_mode != w.tried_at.st_mode ||
                        now.st_uid != w.tried_at.st_uid || now.st_nlink != w.tried_at.st_nlink);
}

// --- The file shared with the other programs that write it ---------------------------------------
//
// The desktop program and every runner append to the same file, each through a descriptor of its
// own, and any of them may rotate it. One line's size check, a rotation and the append are made under
// an exclusive flock on the file the log's name leads to, which every writer takes; a writer that
// then finds its descriptor on another file than the one at the name (a program rotated it, or it was
// removed) opens the file now at the name before it goes on. So no line goes to a copy another
// program renamed or to a file it deleted, and the size that decides a rotation is the file's own,
// whoever wrote it. Only the holder of that lock rotates: a writer that gave up waiting for it (its
// holder stopped, maybe half-way through a rotation) appends, and the file may pass its size until the
// lock is had again.

// How long a writer waits for another program's lock on the file, which is held for one line or one
// rotation: beyond that, the holder is stopped (Ctrl-Z, a debugger), and the line goes on without it.
constexpr std::chrono::milliseconds kFileLockWait{1000};

// Under the writer's mutex. Takes the exclusive lock on `fd`, waiting at most kFileLockWait (not at all
// while the last lock was not had); false when it was not had. On a file system that keeps no such
// locks there is none to have: true, so that the log still rotates there.
bool take_file_lock(Writer& w, int fd) {
  const auto deadline =
      std::chrono::steady_clock::now() + (w.lock_stuck ? std::chrono::milliseconds(0) : kFileLockWait);
  std::chrono::microseconds pause{50};
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      w.lock_stuck = false;
      return true;
    }
    if (errno == EINTR) continue;
    // A file system that keeps no such locks: the name is followed all the same.
    if (errno != EWOULDBLOCK) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      w.lock_stuck = true;
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
}

// Whether the log's name leads to the open file `fd`.
bool at_the_name(const Writer& w, int fd, struct stat& own) {
  struct stat named {};
  return ::fstat(fd, &own) == 0 && ::lstat(w.path.c_str(), &named) == 0 && platform::same_file(named, own);
}

// Under the writer's mutex, with a file open: locks the file the log's name leads to for one line,
// opening it in place of the writer's own when that is another, and counts what it holds. True when
// the lock is had on the file at the name: only then may the line rotate it. A file that cannot be
// opened leaves the writer without one, as a failed rotation does.
bool hold_current_file(Writer& w) {
  // Each pass that finds the name moved on follows it; the lock taken then keeps it there, unless a
  // program that could not have the lock moved it: the line then goes to the last file opened.
  for (int pass = 0; w.fd >= 0; ++pass) {
    const bool locked = take_file_lock(w, w.fd);
    struct stat own {};
    const bool named = at_the_name(w, w.fd, own);
    if (named || pass == 3) {
      w.written = static_cast<std::uint64_t>(own.st_size);
      return locked && named;
    }
    ::close(std::exchange(w.fd, -1));
    open_at_the_name(w);
  }
  return false;
}

// Lets other programs have the file again after one line.
void release_current_file(const Writer& w) {
  if (w.fd >= 0) ::flock(w.fd, LOCK_UN);
}

// Under the lock of the file at the log's name: shifts every copy one place older (the oldest is
// replaced) and starts an empty current file. Leaves no file open when a step fails. The file being
// rotated stays open, and so locked, until its successor is open and locked: a program waiting for the
// lock finds the name moved on when it has it. Before each rename the name must still lead to the file
// locked: one that a program rotated without the lock (an earlier build) ends this rotation, which
// would push a whole file out, and the line goes to the file now at the name.
void rotate(Writer& w) {
  const platform::UniqueFd rotated(std::exchange(w.fd, -1));
  for (int k = kFilesKept; k >= 2; --k) {
    const fs::path from = rotated_path(w.path, k - 2);
    std::error_code ec;
    // The name itself is moved, whatever it leads to: a link goes along as a link, even a dangling one.
    if (!fs::exists(fs::symlink_status(from, ec))) continue;
    if (struct stat own {}; !at_the_name(w, rotated.get(), own)) {
      open_at_the_name(w);
      if (w.fd >= 0) take_file_lock(w, w.fd);
      return;
    }
    fs::rename(from, rotated_path(w.path, k - 1), ec);
    if (ec) {
      tell_write_failure(ec.message());
      return;
    }
  }
  if (auto opened = open_current_file(w); !opened) {
    tell_write_failure(opened.error());
    return;
  }
  // The line goes to the new file under its lock, as every line does: another program may have
  // opened it already.
  take_file_lock(w, w.fd);
}

// Under the writer's mutex, with a file open. A write that stops part-way (a full disk) is cut back to
// where its line began, so that no later line, this program's or another's, runs on from the piece.
void write_line(Writer& w, std::string_view line) {
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(w.fd, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    const int error = n < 0 ? errno : EIO;
    // Appending leaves the file's offset where the piece ends. Only a piece that still ends the file is
    // cut: past it stands a line another program wrote without the lock, which a cut would take too.
    const off_t end = done > 0 ? ::lseek(w.fd, 0, SEEK_CUR) : -1;
    if (struct stat st {}; end > 0 && ::fstat(w.fd, &st) == 0 && st.st_size == end)
      ::ftruncate(w.fd, end - static_cast<off_t>(done));
    tell_write_failure(errno_text(error));
    return;
  }
  w.written += line.size();
}

// Under the writer's mutex, for a writer without a file: keeps `line` for the file, or counts it dropped
// once the backlog is full (and every line after it until the backlog is written, so that what is kept
// runs on without a gap).
void keep_for_the_file(Writer& w, std::string_view line) {
  if (w.backlog_dropped_lines == 0 && line.size() <= kWithoutAFileBacklogBytes - w.backlog.size()) {
    w.backlog += line;
    return;
  }
  ++w.backlog_dropped_lines;
  w.backlog_dropped_bytes += line.size();
}

// Under the writer's mutex, with a file open: the line that says what was dropped of the lines kept
// while the writer had no file, to stand where those would have; empty when nothing was. Counts anew.
std::string backlog_dropped_line(Writer& w) {
  const std::uint64_t dropped = std::exchange(w.backlog_dropped_lines, 0);
  const std::uint64_t bytes = std::exchange(w.backlog_dropped_bytes, 0);
  if (dropped == 0) return {};
  return prepare_line(unix_millis_now(), Level::Warn, Category::Shell,
                      fmt::format("the log dropped {} lines ({} bytes) written while it had no file: more "
                                  "were written meanwhile than it keeps ({} KiB)",
                                  dropped, bytes, kWithoutAFileBacklogBytes >> 10)) +
         '\n';
}

// Writes one line to the file, after what waited for the file while the writer had none; without a
// file, keeps it for the file. Answers what it wrote before the line (what was set aside at the log's
// name, what was dropped while there was no file), for the echo, which had the line already.
std::string append(Writer& w, std::string_view line) {
  std::lock_guard lock(w.mutex);
  if (w.broken || w.closed) return {};
  std::string noted;
  try {
    if (w.fd < 0 && open_due(w)) open_at_the_name(w);
    const bool holder = hold_current_file(w);
    const std::uint64_t n = w.backlog.size() + line.size();
    // A first line is written whatever its length, so a file can reach exactly the limit.
    if (holder && w.written != 0 && w.written + n > kSizeLimit) rotate(w);
    if (w.fd < 0) {
      keep_for_the_file(w, line);
      return {};
    }
    if (!w.set_aside_note.empty()) {
      noted =
          prepare_line(unix_millis_now(), Level::Warn, Category::Shell, std::exchange(w.set_aside_note, {}));
      noted += '\n';
      write_line(w, noted);
    }
    if (!w.backlog.empty()) write_line(w, std::exchange(w.backlog, {}));
    if (const std::string dropped = backlog_dropped_line(w); !dropped.empty()) {
      write_line(w, dropped);
      noted += dropped;
    }
    write_line(w, line);
    release_current_file(w);
  } catch (...) {
    release_current_file(w);
    w.broken = true;
  }
  return noted;
}

// The end of the open log file `fd`, read backwards in blocks: as far back as its last `keep` lines
// reach (keep + 1 line feeds from its end, or its start), and never further than keep + 1 times
// kTailLineBytes, however large the file. `from_start` tells whether the text begins where the file
// does. A read error ends the text there: the newer part read so far is kept.
std::string read_end(int fd, std::size_t keep, bool& from_start) {
  constexpr std::uint64_t kBlock = 1 << 16;
  struct stat st {};
  const std::uint64_t size = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::uint64_t bound = (std::min<std::uint64_t>(keep, std::uint64_t{1} << 20) + 1) * kTailLineBytes;
  std::vector<std::string> blocks;  // newest first
  std::uint64_t start = size;
  std::size_t breaks = 0;
  while (start > 0 && size - start < bound && breaks <= keep) {
    const auto want = static_cast<std::size_t>(std::min({kBlock, start, bound - (size - start)}));
    std::string block(want, '\0');
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::pread(fd, block.data() + got, want - got, static_cast<off_t>(start - want + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got < want) break;
    start -= want;
    breaks += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
    blocks.push_back(std::move(block));
  }
  from_start = start == 0;
  std::string text;
  text.reserve(static_cast<std::size_t>(size - start));
  for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) text += *block;
  return text;
}

// Takes the bytes of a character cut at its start (UTF-8 continuation bytes, at most three) off the
// front of a text that was cut at an arbitrary byte.
std::string_view from_a_character_start(std::string_view text) {
  for (int i = 0; i < 3 && !text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80; ++i)
    text.remove_prefix(1);
  return text;
}

// The last `keep` lines of a file's text. Line terminators ("\n", or "\r\n") are removed; a last line
// without one still counts. A text that does not begin `from_start` of its file begins inside a line,
// maybe inside a character. A line longer than kTailLineBytes keeps its last bytes only, from where a
// character starts. Bytes that are not UTF-8 (a crash, a disk error, another program's writing) are
// shown as U+FFFD, and the lines after them as they are.
std::vector<std::string> last_lines(std::string_view data, bool from_start, std::size_t keep) {
  if (!from_start) data = from_a_character_start(data);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < data.size();) {
    std::size_t end = data.find('\n', at);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = data.substr(at);
      end = data.size();
    } else {
      line = data.substr(at, end - at);
      if (line.ends_with('\r')) line.remove_suffix(1);
      ++end;
    }
    if (line.size() > kTailLineBytes)
      line = from_a_character_start(line.substr(line.size() - kTailLineBytes));
    lines.push_back(line);
    at = end;
  }
  const std::size_t first = lines.size() > keep ? lines.size() - keep : 0;
  std::vector<std::string> kept;
  kept.reserve(lines.size() - first);
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (text::first_invalid_utf8(lines[i]) == std::string_view::npos) {
      kept.emplace_back(lines[i]);
      continue;
    }
    // A replacement takes up to three bytes where the byte it replaces took one: cut again.
    std::string shown = text::utf8_lossy(lines[i]);
    if (shown.size() > kTailLineBytes) {
      const std::string_view end = std::string_view(shown).substr(shown.size() - kTailLineBytes);
      shown = std::string(from_a_character_start(end));
    }
    kept.push_back(std::move(shown));
  }
  return kept;
}

// What a waiting line counts against the bound: its words and its own record, so that a flood of
// empty lines is bounded too.
std::size_t waiting_cost(const RendererLine& line) {
  return line.level.size() + line.message.size() + sizeof(RendererLine);
}

// The pages' lines, written in the order handed over on a thread of the log's own, started with the
// first of them. Kept for the life of the process: at its end, what is still queued is written before
// the thread is joined.
//
// What waits is bounded (kPageLinesWaitingBytes): a line past the bound is dropped, and so is every line
// after it until the thread has written all that waited before; then one line says how many were
// dropped, in the place where they would have stood. A page that outruns the log loses lines, never
// the program's memory, and the windows' thread never waits for the log.
class PageLines {
 public:
  ~PageLines() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(std::vector<RendererLine> lines) {
    {
      std::lock_guard lock(mutex_);
      if (start_thread()) {
        // Once one line is dropped, all after it are: what is kept is the call's first lines.
        std::size_t kept = 0;
        while (dropped_lines_ == 0 && kept < lines.size() &&
               waiting_cost(lines[kept]) <= kPageLinesWaitingBytes - waiting_bytes_)
          waiting_bytes_ += waiting_cost(lines[kept++]);
        for (std::size_t i = kept; i < lines.size(); ++i) {
          ++dropped_lines_;
          dropped_bytes_ += lines[i].message.size();
        }
        lines.resize(kept);
        if (!lines.empty()) {
          queue_.push_back(std::move(lines));
          ++handed_;
        }
        wake_.notify_one();
        return;
      }
    }
    // No thread could be started (a process limit): the lines are written here, as before there was one.
    write_renderer_lines(lines);
  }

  void flush() {
    std::unique_lock lock(mutex_);
    if (std::this_thread::get_id() == thread_.get_id()) return;
    // Lines being dropped are said in one more line, once what waits before them is written.
    const std::uint64_t target = handed_ + (dropped_lines_ > 0 ? 1 : 0);
    written_cv_.wait(lock, [&] { return written_ >= target; });
  }

  std::size_t waiting_bytes() {
    std::lock_guard lock(mutex_);
    return waiting_bytes_;
  }

 private:
  // Under the lock. False when the thread is not running and cannot be started.
  bool start_thread() {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || dropped_lines_ > 0; });
      if (!queue_.empty()) {
        std::vector<RendererLine> lines = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        write_renderer_lines(lines);
        std::size_t cost = 0;
        for (const RendererLine& line : lines) cost += waiting_cost(line);
        lines.clear();
        lock.lock();
        waiting_bytes_ -= cost;
      } else if (dropped_lines_ > 0) {
        const std::uint64_t count = std::exchange(dropped_lines_, 0);
        const std::uint64_t bytes = std::exchange(dropped_bytes_, 0);
        ++handed_;
        lock.unlock();
        warn(Category::Shell, fmt::format("the log dropped {} page lines ({} bytes): more were waiting to be "
                                          "written than it keeps ({} MiB)",
                                          count, bytes, kPageLinesWaitingBytes >> 20));
        lock.lock();
      } else {
        return;
      }
      ++written_;
      written_cv_.notify_all();
    }
  }

  std::mutex mutex_;  // guards everything below but thread_'s running
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::deque<std::vector<RendererLine>> queue_;
  std::uint64_t handed_ = 0;       // calls queued so far, and lines saying what was dropped
  std::uint64_t written_ = 0;      // of those, the ones written
  std::size_t waiting_bytes_ = 0;  // the cost of the lines in queue_ and of those being written
  // The lines dropped since the last line that said so; while there are any, every new line is dropped.
  std::uint64_t dropped_lines_ = 0;
  std::uint64_t dropped_bytes_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

PageLines& page_lines() {
  static PageLines lines;
  return lines;
}

void append_padded(std::string& out, std::int64_t value, int width) {
  if (value < 0) {
    fmt::format_to(std::back_inserter(out), "{:0{}}", value, width);
    return;
  }
  char digits[20];
  int length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  out.append(static_cast<std::size_t>(std::max(0, width - length)), '0');
  while (length > 0) out += digits[--length];
}

}  // namespace

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "WARN";
}

std::string_view category_word(Category category) {
  switch (category) {
    case Category::Shell:
      return "shell";
    case Category::Renderer:
      return "renderer";
    case Category::Api:
      return "api";
  }
  return "shell";
}

std::int64_t unix_millis_now() {
  if (auto* clock = g_clock.load(std::memory_order_relaxed)) return clock();
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return millis < 0 ? 0 : millis;
}

std::string utc_timestamp_text(std::int64_t unix_millis) {
  constexpr std::int64_t kMillisPerDay = 86'400'000;
  std::int64_t days = unix_millis / kMillisPerDay;
  std::int64_t millis_of_day = unix_millis % kMillisPerDay;
  if (millis_of_day < 0) {
    --days;
    millis_of_day += kMillisPerDay;
  }
  // Civil date from a day count since 1970-01-01, in 400-year eras of the proleptic Gregorian calendar.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t day_of_era = z - era * 146'097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  std::string out;
  out.reserve(24);
  append_padded(out, year, 4);
  out += '-';
  append_padded(out, month, 2);
  out += '-';
  append_padded(out, day, 2);
  out += 'T';
  append_padded(out, millis_of_day / 3'600'000, 2);
  out += ':';
  append_padded(out, millis_of_day / 60'000 % 60, 2);
  out += ':';
  append_padded(out, millis_of_day / 1000 % 60, 2);
  out += '.';
  append_padded(out, millis_of_day % 1000, 3);
  out += 'Z';
  return out;
}

namespace {

// Appends the masked message to the line: each carriage return and each line feed becomes " ⏎ " (three
// characters), then the message is cut at the character limit; the three characters of a mark count
// like any others. Other control characters (C0 but tab, DEL, C1) are written as "\u001b" and the like,
// six characters that count too: a terminal showing the log would otherwise run them. True when the
// limit is reached, so that nothing after this text could be shown.
bool append_message(std::string& line, std::string_view masked) {
  constexpr std::string_view kBreakMark[] = {" ", "\u23CE", " "};
  std::size_t budget = kMessageCharLimit;
  std::size_t run_start = 0;
  const auto append_counted = [&](std::string_view text) {
    for (const char part : text) {
      if (budget == 0) break;
      line += part;
      --budget;
    }
  };
  for (std::size_t i = 0; i < masked.size(); ++i) {
    const char c = masked[i];
    if (c == '\r' || c == '\n') {
      line.append(masked, run_start, i - run_start);
      for (const std::string_view part : kBreakMark) {
        if (budget == 0) break;
        line += part;
        --budget;
      }
      run_start = i + 1;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    const bool c0 = (byte < 0x20 && c != '\t') || byte == 0x7F;
    // C1 controls are U+0080 to U+009F, written in UTF-8 as C2 80 to C2 9F (masking left valid UTF-8).
    const bool c1 = byte == 0xC2 && i + 1 < masked.size() && static_cast<unsigned char>(masked[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(masked[i + 1]) <= 0x9F;
    if (c0 || c1) {
      line.append(masked, run_start, i - run_start);
      const unsigned code = c1 ? static_cast<unsigned char>(masked[i + 1]) : byte;
      append_counted(fmt::format("\\u{:04x}", code));
      i += c1 ? 1 : 0;
      run_start = i + 1;
      if (budget == 0) return true;
      continue;
    }
    // A character starts at every byte that is not a continuation byte (10xxxxxx).
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    if (budget == 0) {
      line.append(masked, run_start, i - run_start);
      return true;
    }
    --budget;
  }
  line.append(masked, run_start);
  return budget == 0;
}

// The byte where the text's character number `count` (from 0) starts, or the text's size.
std::size_t byte_of_character(std::string_view text, std::size_t count) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count-- == 0) return i;
  }
  return text.size();
}

}  // namespace

std::string prepare_line(std::int64_t unix_millis, Level level, Category category, std::string_view message) {
  std::string line = utc_timestamp_text(unix_millis);
  line += ' ';
  line += level_word(level);
  line += ' ';
  line += category_word(category);
  line += ' ';
  const std::size_t header = line.size();
  // Unmasked text never gives fewer characters than it has, so the message's first characters up to
  // the limit are masked first. Masking may shorten them (a long token becomes "[redacted]"); then a
  // start twice as long is masked, until it fills the limit or is the whole message.
  std::size_t at = byte_of_character(message, kMessageCharLimit);
  for (;;) {
    const MaskedStart start = redact_start(message, at);
    line.resize(header);
    line.reserve(header + std::min(start.text.size(), kMessageCharLimit * 6));
    if (append_message(line, start.text) || start.end == message.size()) return line;
    at = start.end * 2;
  }
}

void write(Level level, Category category, std::string_view message) {
  try {
    std::string line = prepare_line(unix_millis_now(), level, category, message);
    line += '\n';
    // The line is in the file before it is echoed: whatever the echo meets, the file has it. The echo
    // is made outside the writer's lock, so its order can differ from the file's under contention.
    if (Writer* w = g_writer.load(std::memory_order_acquire)) {
      if (const std::string noted = append(*w, line); !noted.empty()) echo_text(noted);
    }
    echo_text(line);
  } catch (...) {
    // Only an allocation can fail before the file; a log line never fails its caller.
  }
}

void echo_text(std::string_view text) {
  if (std::FILE* stream = echo_stream()) shell::echo_lines(stream, text);
}

Level renderer_level(std::string_view word) {
  if (word == "error") return Level::Error;
  if (word == "info") return Level::Info;
  return Level::Warn;
}

void write_renderer_lines(std::span<const RendererLine> lines) {
  for (const RendererLine& line : lines.first(std::min(lines.size(), kRendererLinesPerCall))) {
    write(renderer_level(line.level), Category::Renderer, line.message);
  }
}

void queue_renderer_lines(std::vector<RendererLine> lines) {
  if (lines.size() > kRendererLinesPerCall) lines.resize(kRendererLinesPerCall);
  if (lines.empty()) return;
  page_lines().add(std::move(lines));
}

void flush() {
  page_lines().flush();
}

std::string file_name(std::string_view identifier, std::string_view base_identifier) {
  if (identifier.starts_with(base_identifier)) {
    std::string_view suffix = identifier.substr(base_identifier.size());
    suffix.remove_prefix(std::min(suffix.find_first_not_of('.'), suffix.size()));
    if (!suffix.empty()) return fmt::format("vantrel-{}.log", suffix);
  }
  return "vantrel.log";
}

fs::path rotated_path(const fs::path& path, int n) {
  if (n == 0) return path;
  fs::path copy = path;
  copy += fmt::format(".{}", n);
  return copy;
}

namespace {

// What the user is told to do where the log folder, or the folder it would be made in, is another
// user's: one that a run of an earlier build under sudo left root's keeps every line out.
std::string what_to_do_with(const fs::path& folder) {
  const auto owner = platform::owner_of(folder);
  const uid_t me = ::geteuid();
  if (!owner || owner->uid == me) return {};
  const auto named = [](uid_t uid) { return platform::user_name(uid).value_or(fmt::format("uid {}", uid)); };
  return fmt::format(
      "; {} belongs to {} (uid {}), as a run under sudo of an earlier build leaves it: give it back "
      "(sudo chown -R {} {}), and the log is kept there again",
      owner->folder.string(), named(owner->uid), owner->uid, named(me), owner->folder.string());
}

}  // namespace

void open(const fs::path& folder, std::string_view identifier, std::string_view base_identifier) {
  if (g_writer.load(std::memory_order_acquire) != nullptr) return;
  auto writer = std::make_unique<Writer>();
  writer->path = folder / file_name(identifier, base_identifier);
  auto opened = make_log_folder(folder);
  if (opened) opened = open_current_file(*writer);
  // A log that could not be opened is a writer with no file: its next line tries again.
  if (!opened) {
    tell(fmt::format("applog: could not open the log in {}: {}{}\n", folder.string(), opened.error(),
                     what_to_do_with(folder)));
    writer->loss_told = true;
  }
  Writer* expected = nullptr;
  if (g_writer.compare_exchange_strong(expected, writer.get(), std::memory_order_acq_rel)) writer.release();
}

void close() {
  flush();
  Writer* w = g_writer.load(std::memory_order_acquire);
  if (w == nullptr) return;
  std::lock_guard lock(w->mutex);
  if (w->fd >= 0) ::close(w->fd);
  w->fd = -1;
  w->closed = true;
}

void reopen() {
  Writer* w = g_writer.load(std::memory_order_acquire);
  if (w == nullptr) return;
  std::lock_guard lock(w->mutex);
  if (!w->closed) return;
  w->closed = false;
  // A file that cannot be opened now is tried again at the next line.
  if (auto opened = open_current_file(*w); !opened) {
    tell(fmt::format("applog: could not open the log again in {}: {}\n", w->path.parent_path().string(),
                     opened.error()));
    w->loss_told = true;
  }
}

std::optional<fs::path> current_dir() {
  Writer* w = g_writer.load(std::memory_order_acquire);
  if (w == nullptr) return std::nullopt;
  std::lock_guard lock(w->mutex);
  if (w->broken) return std::nullopt;
  return w->path.parent_path();
}

std::vector<std::string> read_tail(std::size_t count) {
  // The page's lines handed over before this call belong in the tail; their writing takes the writer's
  // lock, so they are waited for before it is taken here.
  flush();
  Writer* w = g_writer.load(std::memory_order_acquire);
  if (w == nullptr) return {};
  std::lock_guard lock(w->mutex);
  if (w->broken) return {};
  // Newest file first, until enough lines are gathered. Another program may rotate the log between two
  // opens, so that a file read at one name is met again at the next: each file is read once.
  std::vector<std::vector<std::string>> per_file;
  std::vector<std::pair<dev_t, ino_t>> read;
  std::size_t gathered = 0;
  for (int k = 0; k < kFilesKept && gathered < count; ++k) {
    const auto file = open_own_file(rotated_path(w->path, k), O_RDONLY);
    struct stat st {};
    if (!file || ::fstat(file->get(), &st) != 0) continue;
    if (std::ranges::find(read, std::pair(st.st_dev, st.st_ino)) != read.end()) continue;
    read.emplace_back(st.st_dev, st.st_ino);
    bool from_start = false;
    const std::string data = read_end(file->get(), count - gathered, from_start);
    per_file.push_back(last_lines(data, from_start, count - gathered));
    gathered += per_file.back().size();
    if (k == 0 && g_tail_pause) g_tail_pause();
  }
  std::vector<std::string> tail;
  tail.reserve(gathered);
  for (auto file = per_file.rbegin(); file != per_file.rend(); ++file) {
    std::move(file->begin(), file->end(), std::back_inserter(tail));
  }
  return tail;
}

namespace testing {

void reset() {
  flush();
  delete g_writer.exchange(nullptr, std::memory_order_acq_rel);
  g_echo_redirected.store(false);
  g_echo_stream.store(nullptr);
  g_clock.store(nullptr);
  g_tail_pause = nullptr;
}

void set_echo(std::FILE* stream) {
  g_echo_stream.store(stream);
  g_echo_redirected.store(true);
}

void set_clock(std::int64_t (*now)()) {
  g_clock.store(now);
}

std::size_t page_lines_waiting_bytes() {
  return page_lines().waiting_bytes();
}

void set_tail_pause(std::function<void()> pause) {
  g_tail_pause = std::move(pause);
}

}  // namespace testing

}  // namespace vantrel::log
