#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/claimed_folder.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryTail = 16;
constexpr std::size_t kTemporaryTarget = 160;

// A name no other writer picks: hidden, beside the target, with a random tail. The target's name
// is shortened so that the whole name stays within the file-name limit.
std::string temporary_name(const std::string& target_name) {
  thread_local std::mt19937_64 random;
  thread_local pid_t seeded_for = 0;
  // A forked child inherits its parent's generator: without a new seed it would draw the same names,
  // and a name left behind by a killed writer would then be taken again and again.
  if (const pid_t pid = ::getpid(); pid != seeded_for) {
    std::random_device device;
    random.seed((static_cast<std::uint64_t>(device()) << 32) ^ device());
    seeded_for = pid;
  }
  char tail[kTemporaryTail + 1];
  std::snprintf(tail, sizeof tail, "%016llx", static_cast<unsigned long long>(random()));
  return "." + target_name.substr(0, kTemporaryTarget) + std::string(kTemporaryMark) + tail;
}

// The name of the file that a temporary file of temporary_name's making was to become, or nothing
// for any other name. A name too long for temporary_name to keep whole comes back shortened.
std::optional<std::string_view> temporary_target(std::string_view name) {
  if (name.size() < 2 + kTemporaryMark.size() + kTemporaryTail || name[0] != '.') return std::nullopt;
  if (name.size() > 1 + kTemporaryTarget + kTemporaryMark.size() + kTemporaryTail) return std::nullopt;
  const std::string_view tail = name.substr(name.size() - kTemporaryTail);
  const std::string_view mark =
      name.substr(name.size() - kTemporaryTail - kTemporaryMark.size(), kTemporaryMark.size());
  const bool lower_hex = std::all_of(tail.begin(), tail.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (mark != kTemporaryMark || !lower_hex) return std::nullopt;
  return name.substr(1, name.size() - 1 - kTemporaryMark.size() - kTemporaryTail);
}

// Removes the temporary file `name` of the open folder `folder` unless its writer is still at work: a
// live writer holds the file's lock until its name is gone, and a killed one holds nothing. Everything
// goes through the folder's descriptor, so a link put in place of the file or of the folder on the way
// never leads the removal anywhere else.
bool remove_if_abandoned(int folder, const std::string& name) {
  // O_NONBLOCK: a pipe planted under such a name must not hold up the sweep.
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return false;
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || record_locked(file.get())) return false;
  // Between the open and the lock the writer may have finished and renamed the file into place; the
  // name then no longer leads to what was locked.
  struct stat named {};
  if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino)
    return false;
  return ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

UniqueFd take_write_turn(const std::filesystem::path& path, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + bound;
  for (;;) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return {};
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() >= give_up) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && same_file(opened, named)) return file;
    if (Clock::now() >= give_up) return {};
  }
}

bool folder_of_users_alone(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

std::string_view what_file_is(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISLNK(info.st_mode)) return "a link";
  if (!S_ISREG(info.st_mode)) return "not a file";
  if (info.st_uid != ::geteuid()) return "a file of another user";
  if ((info.st_mode & S_IWUSR) == 0) return "a read-only file";
  if (info.st_nlink > 1) return "a file with another name elsewhere";
  return "a file";
}

bool lock_file_of_ours(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & S_IWUSR) != 0;
}

std::vector<pid_t> flock_takers(const struct stat& info) {
  const std::string at = fmt::format("{:02x}:{:02x}:{}", major(info.st_dev), minor(info.st_dev), info.st_ino);
  std::vector<pid_t> takers;
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return takers;
  char line[256];
  while (std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    char kind[16] = {}, device[64] = {};
    int pid = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %d %63s", kind, &pid, device) != 3) continue;
    if (std::string_view(kind) == "FLOCK" && device == at && pid > 0) takers.push_back(pid);
  }
  std::fclose(locks);
  return takers;
}

namespace {

// The process `pid` as /proc/{pid}/stat shows it: "1234 (name) T 1 ...", the name being whatever lies
// between the first "(" and the last ")".
std::optional<ProcessSeen> process_seen(int processes, pid_t pid) {
  const UniqueFd stat(::openat(processes, (std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat) return std::nullopt;
  char text[512];
  const ssize_t length = ::read(stat.get(), text, sizeof text - 1);
  if (length <= 0) return std::nullopt;
  const std::string_view line(text, static_cast<size_t>(length));
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 2 >= line.size())
    return std::nullopt;
  const char state = line[close + 2];
  struct stat owner {};
  if (::fstatat(processes, std::to_string(pid).c_str(), &owner, 0) != 0) return std::nullopt;
  return ProcessSeen{pid, std::string(line.substr(open + 1, close - open - 1)), state == 'T' || state == 't',
                     owner.st_uid};
}

}  // namespace

std::optional<ProcessSeen> process_seen(pid_t pid) {
  const UniqueFd processes = open_folder("/proc");
  if (!processes || pid <= 0) return std::nullopt;
  return process_seen(processes.get(), pid);
}

namespace {

std::optional<ProcessSeen> holder_of_this_user(const struct stat& info, int judging, bool flock_only) {
  const UniqueFd processes = open_folder("/proc");
  if (!processes) return std::nullopt;
  const std::string self = std::to_string(::getpid());
  for (const std::string& process : folder_names(processes.get())) {
    struct stat owner {};
    if (process.empty() || process.find_first_not_of("0123456789") != std::string::npos ||
        (process == self && judging < 0) || ::fstatat(processes.get(), process.c_str(), &owner, 0) != 0 ||
        owner.st_uid != ::geteuid())
      continue;
    const UniqueFd descriptors(
        ::openat(processes.get(), (process + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptors) continue;
    for (const std::string& fd : folder_names(descriptors.get())) {
      if (process == self && fd == std::to_string(judging)) continue;
      struct stat opened {};
      if (::fstatat(descriptors.get(), fd.c_str(), &opened, 0) != 0 || !same_file(opened, info)) continue;
      // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" for each lock held through it.
      std::ifstream lines("/proc/" + process + "/fdinfo/" + fd);
      std::string line;
      bool holds = false;
      while (!holds && std::getline(lines, line))
        holds = line.starts_with("lock:") && (!flock_only || line.find(" FLOCK ") != std::string::npos);
      if (holds) return process_seen(processes.get(), static_cast<pid_t>(std::stol(process)));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessSeen> flock_holder_of_this_user(const struct stat& info, int judging) {
  return holder_of_this_user(info, judging, true);
}

std::optional<ProcessSeen> lock_holder_of_this_user(const struct stat& info, int judging) {
  return holder_of_this_user(info, judging, false);
}

std::optional<ProcessSeen> flock_holder(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return flock_holder_of_this_user(info, -1);
}

namespace {

std::filesystem::path set_aside_name(const std::filesystem::path& path, int name) {
  return fmt::format("{}.set-aside-{}", path.string(), name);
}

// Removes the regular file at the names beside `path` for what is set aside that was last written
// longest ago (an old log's last line, a lock file's making), or the next oldest where that one cannot
// be removed. Not by change time: a link to the file (a `cp -al` snapshot), a chmod or a chown renews
// that, and would make the newest give way. True when one went, or was gone already; else `failure`
// holds the last removal's errno (0 when none of the names holds a regular file).
bool make_room_beside(const std::filesystem::path& path, int& failure) {
  std::vector<std::pair<struct timespec, std::filesystem::path>> files;
  for (int name = 1; name <= kSetAsideNames; ++name) {
    const std::filesystem::path at = set_aside_name(path, name);
    struct stat info {};
    if (::lstat(at.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files.emplace_back(info.st_mtim, at);
  }
  std::ranges::stable_sort(files, [](const auto& a, const auto& b) {
    return a.first.tv_sec != b.first.tv_sec ? a.first.tv_sec < b.first.tv_sec
                                            : a.first.tv_nsec < b.first.tv_nsec;
  });
  failure = 0;
  for (const auto& [changed, at] : files) {
    // unlink never removes a folder: what stands there now is no folder of the user's, whatever
    // changed since the look.
    if (::unlink(at.c_str()) == 0 || errno == ENOENT) return true;
    failure = errno;
  }
  return false;
}

}  // namespace

Result<std::optional<SetAside>> set_aside(const std::filesystem::path& path, const struct stat& found,
                                          const std::function<bool(const struct stat&)>& in_order,
                                          GiveWay give_way) {
  std::filesystem::path aside;
  // Each round that finds every name taken makes room for one; another program setting aside beside
  // the same path may take that room first, a few times at most.
  for (int round = 0;; ++round) {
    bool moved = false;
    for (int name = 1; name <= kSetAsideNames && !moved; ++name) {
      aside = set_aside_name(path, name);
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
        moved = true;
      } else if (errno == ENOENT) {
        return std::nullopt;
      } else if (errno != EEXIST) {
        return fail(path.string() + " is " + std::string(what_file_is(found)) +
                    " and could not be set aside: " + system_error_text(errno));
      }
    }
    if (moved) break;
    int failure = 0;
    if (give_way == GiveWay::own_files && round < kSetAsideNames && make_room_beside(path, failure)) continue;
    std::string taken = fmt::format(
        "{} is {} and could not be set aside: the {} names beside it for what is set aside "
        "({}.set-aside-1 to -{}) are taken",
        path.string(), what_file_is(found), kSetAsideNames, path.string(), kSetAsideNames);
    if (give_way == GiveWay::own_files && failure != 0)
      taken += fmt::format(", and what stands there could not be removed: {}", system_error_text(failure));
    else if (give_way == GiveWay::own_files && round < kSetAsideNames)
      taken += ", by no file this program set aside";
    return fail(taken + "; remove what stands at them, or move it elsewhere, and try again");
  }
  struct stat moved {};
  if (::lstat(aside.c_str(), &moved) != 0) return std::nullopt;
  if (!same_file(moved, found) && in_order(moved)) {
    if (::renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 &&
        moved.st_size == 0)
      (void)::unlink(aside.c_str());
    return std::nullopt;
  }
  const bool deleted = S_ISLNK(moved.st_mode) ? ::unlink(aside.c_str()) == 0
                                              : S_ISDIR(moved.st_mode) && ::rmdir(aside.c_str()) == 0;
  return SetAside{what_file_is(moved), deleted ? std::nullopt : std::optional(aside)};
}

std::string system_error_text(int error_number) {
  return std::system_category().message(error_number);
}

bool record_locked(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // An open-file-description query also sees the locks this process holds through other
  // descriptors.
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

void occupy_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and every lower one is open by now: this one.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

Result<Pipe> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

Result<std::string> one_time_value() {
  uint64_t bits[2];
  for (size_t got = 0; got < sizeof bits;) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(bits) + got, sizeof bits - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    got += size_t(n);
  }
  return fmt::format("{:016x}{:016x}", bits[0], bits[1]);
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

namespace {

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                          UniqueFd* locked) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return fail(system_error_text(EISDIR));
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";

  std::filesystem::path temporary;
  UniqueFd file;
  auto discard = [&](int error_number) {
    ::unlink(temporary.c_str());
    return fail(system_error_text(error_number));
  };
  for (int attempt = 0;; ++attempt) {
    temporary = folder / temporary_name(name);
    file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!file) {
      if (errno != EEXIST || attempt == 8) return fail(system_error_text(errno));
      continue;
    }
    // The lock tells a sweep of the folder, in this process or another, that the file is a write
    // under way. Between the open and the lock a sweep may take the file for one a killed writer
    // left and remove it: the write then starts over under another name.
    int locked;
    do locked = ::flock(file.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) return discard(errno);
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return discard(errno);
    if (info.st_nlink > 0) break;
    file.reset();
    if (attempt == 8) return fail(system_error_text(ENOENT));
  }

  if (auto written = write_all(file.get(), bytes); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // The data must be on disk before the rename makes it the file's content; otherwise a power
  // loss right after the rename can leave an empty file under the old name.
  if (::fsync(file.get()) != 0) return discard(errno);
  // The lock belongs to the open file, not to one descriptor: this copy holds it past the close,
  // until the temporary name is gone.
  UniqueFd lock(::dup(file.get()));
  if (!lock) return discard(errno);
  if (::close(file.release()) != 0) return discard(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(errno);

  // Flush the folder so the rename itself survives a power loss. The new content is already in
  // place, so a failure here is not reported as a failed write.
  if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  if (locked) *locked = std::move(lock);
  return {};
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                   UniqueFd* locked) {
  auto written = replace_file(path, bytes, mode, locked);
  // In a claimed data folder that was removed, nothing can be written any more: the failure says so,
  // rather than that some file is missing.
  if (!written)
    if (auto removed = claimed_folder_removed(path.parent_path())) return fail(std::move(*removed));
  return written;
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& path) {
  // A FIFO in place of the file would hold a blocking open until some writer came, and a terminal
  // would become the program's own: neither is waited on or taken. A regular file is never
  // non-blocking in effect.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(system_error_text(errno));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(system_error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(system_error_text(EISDIR));
  // A device such as /dev/zero never ends, and a socket or FIFO gives what some other process sends.
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file");
  if (info.st_size > static_cast<off_t>(kSmallFileLimit)) return fail(system_error_text(EFBIG));
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  // The size given may be 0 (the kernel's own files) or grow while the file is read: the bound holds
  // whatever it said.
  while (content.size() <= kSmallFileLimit) {
    const size_t want = std::min(sizeof buffer, kSmallFileLimit + 1 - content.size());
    const ssize_t got = ::read(file.get(), buffer, want);
    if (got == 0) return std::optional<std::string>(std::move(content));
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    content.append(buffer, static_cast<size_t>(got));
  }
  return fail(system_error_text(EFBIG));
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(system_error_text(errno));
  return {};
}

Result<void> create_private_folder(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(partial.c_str(), kOwnerOnlyFolder) == 0) continue;
    if (errno != EEXIST) return fail(system_error_text(errno));
    struct stat info {};
    if (::stat(partial.c_str(), &info) != 0) return fail(system_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(system_error_text(ENOTDIR));
  }
  return {};
}

Result<void> narrow_to_owner(const std::filesystem::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return fail(system_error_text(errno));
  }
  if ((info.st_mode & 077) == 0) return {};
  if (::chmod(folder.c_str(), info.st_mode & 07700) != 0) return fail(system_error_text(errno));
  return {};
}

UniqueFd open_folder(const std::filesystem::path& folder) {
  return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

UniqueFd open_folder_in(int parent, const std::string& name) {
  if (!plain_name(name)) return UniqueFd();
  return UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> folder_names(int folder) {
  std::vector<std::string> names;
  // fdopendir takes the descriptor it is given: a copy of it, so the caller's stays open.
  UniqueFd own(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!own) return names;
  DIR* listing = ::fdopendir(own.get());
  if (listing == nullptr) return names;
  own.release();
  // The copy shares its position with the caller's descriptor: start from the top whatever was read.
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

int remove_abandoned_temporary_files(int folder, const std::function<bool(std::string_view target)>& ours) {
  int removed = 0;
  for (const std::string& name : folder_names(folder)) {
    const auto target = temporary_target(name);
    if (target && ours(*target) && remove_if_abandoned(folder, name)) ++removed;
  }
  return removed;
}

int remove_abandoned_temporary_files(const std::filesystem::path& folder,
                                     const std::function<bool(std::string_view target)>& ours) {
  const UniqueFd opened = open_folder(folder);
  return opened ? remove_abandoned_temporary_files(opened.get(), ours) : 0;
}

}  // namespace vantrel::platform
