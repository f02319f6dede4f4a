// The data folder's one lock over the session's tokens, across every program on the folder and every
// thread of each, and the renewed tokens the data folder did not take, kept where the next program
// finds them and written again while the run lasts.

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>

#include "api/secrets/internal.hpp"
#include "platform/claimed_folder.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "shell/log.hpp"
#include "shell/saves_in_flight.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;
using secrets::in;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How often a renewed token the disk did not take is written again.
constexpr auto kSaveAgainEvery = 1s;

// Taken in this order by every program of this make; an earlier build takes one of them for a renewal.
constexpr std::array kSessionLockFiles = {kAppRenewalLockFile, kCrmRenewalLockFile};

// Takes what was found at a lock file's path (`found`) off it, never following a link, and says so. A
// file set aside there was a lock file (another user's, a read-only one): the oldest gives way for the
// next, so that no run of another user's keeps the user from their session for good.
Result<void> set_aside(const fs::path& path, const struct stat& found) {
  auto aside = platform::set_aside(path, found, platform::lock_file_of_ours, platform::GiveWay::own_files);
  if (!aside) return std::unexpected(aside.error());
  if (!*aside) return {};
  if ((*aside)->kept_as) {
    log::warn(fmt::format("{} was {}, not a lock file: it was set aside as {}", path.string(), (*aside)->was,
                          (*aside)->kept_as->string()));
  } else {
    log::warn(fmt::format("{} was {}, not a lock file: it was removed", path.string(), (*aside)->was));
  }
  return {};
}

// The lock file at `path`, open: made when missing; anything else there set aside first.
Result<platform::UniqueFd> open_lock_file(const fs::path& path) {
  const auto failed = [&](int error) {
    return fail(fmt::format("the lock file {} could not be opened: {}", path.string(),
                            platform::system_error_text(error)));
  };
  // Each round starts over when what it found changed under it: another program may be making or
  // setting aside the same file.
  for (int round = 0; round < 8; ++round) {
    struct stat found {};
    int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (::lstat(path.c_str(), &found) == 0) {
      if (!platform::lock_file_of_ours(found)) {
        if (auto aside = set_aside(path, found); !aside) return std::unexpected(aside.error());
        continue;
      }
    } else if (errno == ENOENT) {
      flags |= O_CREAT | O_EXCL;
    } else {
      return failed(errno);
    }
    platform::UniqueFd file(::open(path.c_str(), flags, platform::kOwnerOnlyFile));
    if (!file) {
      if (errno == ENOENT || errno == EEXIST || errno == ELOOP || errno == EISDIR || errno == EACCES) continue;
      return failed(errno);
    }
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return failed(errno);
    if (platform::lock_file_of_ours(opened)) return file;
  }
  return fail(fmt::format("the lock file {} could not be made: what is at its path keeps changing", path.string()));
}

// Both lock files, locked: nothing when another program holds one of them.
Result<std::optional<std::vector<platform::UniqueFd>>> take_lock_files(const fs::path& data_folder) {
  std::vector<platform::UniqueFd> taken;
  // A data folder that was removed, is not made yet or is no folder holds no session of another
  // program's, and keeps nothing: nothing is locked, and what is saved there fails on its own.
  struct stat folder {};
  const bool looked = ::stat(data_folder.c_str(), &folder) == 0;
  if (platform::claimed_folder_removed(data_folder) || (looked && !S_ISDIR(folder.st_mode)) ||
      (!looked && (errno == ENOENT || errno == ENOTDIR)))
    return std::optional(std::move(taken));
  for (const auto name : kSessionLockFiles) {
    const fs::path path = in(data_folder, name);
    for (int round = 0;; ++round) {
      auto file = open_lock_file(path);
      if (!file) return std::unexpected(file.error());
      int locked;
      do locked = ::flock(file->get(), LOCK_EX | LOCK_NB);
      while (locked != 0 && errno == EINTR);
      if (locked != 0) {
        if (errno == EWOULDBLOCK) return std::optional<std::vector<platform::UniqueFd>>();
        return fail(fmt::format("the lock file {} could not be locked: {}", path.string(),
                                platform::system_error_text(errno)));
      }
      // The name must still lead to what was locked: a file set aside or replaced meanwhile locks nothing.
      struct stat opened {}, named{};
      if (::fstat(file->get(), &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
          platform::same_file(opened, named)) {
        taken.push_back(std::move(*file));
        break;
      }
      if (round == 8)
        return fail(fmt::format("the lock file {} could not be made: what is at its path keeps changing",
                                path.string()));
    }
  }
  return std::optional(std::move(taken));
}

// The lock as this process holds it. Never destroyed: a worker may hold it while the process ends.
struct HeldLock {
  std::mutex mutex;  // guards everything here
  std::condition_variable changed;
  std::thread::id owner;
  int depth = 0;
  std::vector<platform::UniqueFd> files;
  // A caller is trying the files now, with the mutex let go.
  bool trying = false;
  // The one wait of this program for another program's hold: its end, and the callers in it.
  std::optional<Clock::time_point> wait_ends;
  int waiting = 0;
  bool told = false;  // the log said that this wait waits for another program
};

HeldLock& held_lock() {
  static HeldLock& held = *new HeldLock;
  return held;
}

// Who holds the folder's lock, and what to do, as the end of the sentence of a wait that ran out: the
// program this one can see holding either lock file, or a word that none can be seen.
std::string who_holds_the_lock(const fs::path& data_folder) {
  for (const auto name : kSessionLockFiles) {
    const auto holder = platform::flock_holder(in(data_folder, name));
    if (!holder) continue;
    if (holder->stopped)
      return fmt::format(
          ": {} (process {}), which is stopped — let it go on (fg in its terminal, or kill -CONT "
          "{}) or end it (kill {}), then try again",
          holder->name, holder->pid, holder->pid, holder->pid);
    return fmt::format(": {} (process {}) — wait for it to finish, or end it (kill {}), then try again",
                       holder->name, holder->pid, holder->pid);
  }
  return ", and which one cannot be seen from here — wait for the other programs on this data folder to "
         "finish, or end them, then try again";
}

// kSessionLockWaitBound, unless a test set another.
std::atomic<std::chrono::seconds::rep> lock_wait_bound{kSessionLockWaitBound.count()};

// --- Renewed tokens not saved yet --------------------------------------------------------------------

// A renewed token the data folder did not take is kept in the runtime folder of the program that
// renewed it (only one that is the user's alone, 0700), a folder of memory a full disk does not reach,
// as the target of a link there: a link takes none of a file's room, so a process that may not make a
// file grow by a byte still keeps it. Where it is kept is written in the data folder, which every start
// of the user reaches whatever its environment (no runtime folder, as from cron, or another one): a
// link named after the session, whose target is that runtime folder. It costs a name and no data. The
// copy is made before the link, so that a program killed between them leaves it where a start from the
// same place finds it; a copy cut short at its rename is found under its temporary name, and is the
// newest.

std::string_view kind_of(RenewedSession which) {
  return which == RenewedSession::app ? "app" : "crm";
}

std::string kept_copy_link_name(std::string_view session, RenewedSession which) {
  return fmt::format("{}.{}.{}", kKeptTokenLink, session.empty() ? "-" : session, kind_of(which));
}

// A copy's name of the data folder's device and inode, as an earlier make named every copy, the view
// it was made through included.
std::optional<std::string> named_by_device(const fs::path& data_folder, std::string_view session,
                                           RenewedSession which) {
  struct stat data {};
  if (::stat(data_folder.c_str(), &data) != 0) return std::nullopt;
  return fmt::format("vantrel-unsaved-token.{}.{}.{}.{}", data.st_dev, data.st_ino, session.empty() ? "-" : session,
                     kind_of(which));
}

// The name of the copy in the runtime folder: of the session, which every view of the data folder reads
// alike (a bind mount or a FUSE view shows the folder with another device number). A folder without a
// session yet has nothing else that names it: there its device and inode do.
std::optional<std::string> kept_copy_name(const fs::path& data_folder, std::string_view session,
                                          RenewedSession which) {
  if (!session.empty()) return fmt::format("vantrel-unsaved-token.{}.{}", session, kind_of(which));
  return named_by_device(data_folder, session, which);
}

// A folder of the user's alone, by a path that leads to no link.
bool folder_of_users_alone(const fs::path& folder) {
  struct stat found {};
  return folder.is_absolute() && ::lstat(folder.c_str(), &found) == 0 &&
         platform::folder_of_users_alone(found);
}

std::optional<std::string> read_link(const fs::path& path) {
  std::array<char, 8192> target{};
  const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  return std::string(target.data(), static_cast<size_t>(length));
}

// Replaces whatever is at `path` with a link to `target`, in one step, through "{path}.{pid}".
bool write_link(const fs::path& path, const std::string& target) {
  const fs::path made = fmt::format("{}.{}", path.string(), ::getpid());
  (void)::unlink(made.c_str());
  if (::symlink(target.c_str(), made.c_str()) != 0) return false;
  if (::rename(made.c_str(), path.c_str()) == 0) return true;
  (void)::unlink(made.c_str());
  return false;
}

// The links in `folder` named `name`, or "{name}.{pid}" as write_link left one it did not rename.
std::vector<fs::path> links_named(const fs::path& folder, std::string_view name) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (!entry.starts_with(name)) continue;
    const std::string_view rest = std::string_view(entry).substr(name.size());
    const bool temporary = rest.size() > 1 && rest.front() == '.' &&
                           rest.find_first_not_of("0123456789", 1) == std::string_view::npos;
    if (!rest.empty() && !temporary) continue;
    struct stat link {};
    if (::lstat(it->path().c_str(), &link) == 0 && S_ISLNK(link.st_mode)) found.push_back(it->path());
  }
  return found;
}

// Every copy kept of the token of `session`, the newest first: in the folders the data folder's links
// name (one a kill left half made included), and in this program's own runtime folder, which a start
// from the same place as the keeper finds with no link at all.
std::vector<fs::path> kept_copies(const fs::path& data_folder, std::string_view session, RenewedSession which) {
  std::vector<std::string> names;
  for (auto name : {kept_copy_name(data_folder, session, which), named_by_device(data_folder, session, which)})
    if (name && std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
  std::vector<fs::path> folders;
  const auto look_in = [&](const std::optional<std::string>& folder) {
    if (folder && std::find(folders.begin(), folders.end(), fs::path(*folder)) == folders.end() &&
        folder_of_users_alone(*folder))
      folders.emplace_back(*folder);
  };
  for (const auto& link : links_named(data_folder, kept_copy_link_name(session, which))) look_in(read_link(link));
  if (const auto runtime = platform::runtime_folder(platform::process_environment()))
    look_in(runtime->string());
  std::vector<std::pair<timespec, fs::path>> copies;
  for (const auto& folder : folders) {
    for (const auto& name : names) {
      for (auto& copy : links_named(folder, name)) {
        struct stat made {};
        if (::lstat(copy.c_str(), &made) == 0) copies.emplace_back(made.st_mtim, std::move(copy));
      }
    }
  }
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first.tv_sec, a.first.tv_nsec) > std::tie(b.first.tv_sec, b.first.tv_nsec);
  });
  std::vector<fs::path> newest_first;
  for (auto& [made, copy] : copies) newest_first.push_back(std::move(copy));
  return newest_first;
}

// Removes every copy kept of the token of `session`, and the links that say where.
void remove_kept_copies(const fs::path& data_folder, std::string_view session, RenewedSession which) {
  for (const auto& copy : kept_copies(data_folder, session, which)) (void)::unlink(copy.c_str());
  for (const auto& link : links_named(data_folder, kept_copy_link_name(session, which)))
    (void)::unlink(link.c_str());
}

// Keeps `token` in this program's runtime folder and writes where in the data folder: the copy's path,
// or nothing where the copy could not be made. The copies kept before it hold tokens its renewal
// retired, and go.
std::optional<fs::path> keep_copy(const fs::path& data_folder, std::string_view session, RenewedSession which,
                                  const std::string& token) {
  const auto runtime = platform::runtime_folder(platform::process_environment());
  if (!runtime || !folder_of_users_alone(*runtime)) return std::nullopt;
  const auto name = kept_copy_name(data_folder, session, which);
  if (!name) return std::nullopt;
  const auto retired = kept_copies(data_folder, session, which);
  const fs::path copy = *runtime / *name;
  if (!write_link(copy, token)) return std::nullopt;
  // Without the link the copy is still found from this place, and the link is mended at the next try.
  (void)write_link(in(data_folder, kept_copy_link_name(session, which)), runtime->string());
  for (const auto& old : retired)
    if (old != copy) (void)::unlink(old.c_str());
  return copy;
}

// Points the data folder's link at the folder of this program's own copy, `own`, whatever is at its name
// now (nothing, a link elsewhere, a FIFO): the copy is this program's, and the newest.
void mend_link(const fs::path& data_folder, std::string_view session, RenewedSession which, const fs::path& own) {
  const fs::path link = in(data_folder, kept_copy_link_name(session, which));
  const std::string folder = own.parent_path().string();
  if (read_link(link) != folder) (void)write_link(link, folder);
}

std::optional<std::string> read_kept_copy(const fs::path& data_folder, std::string_view session,
                                          RenewedSession which) {
  const auto copies = kept_copies(data_folder, session, which);
  return copies.empty() ? std::nullopt : read_link(copies.front());
}

struct Unsaved {
  fs::path folder;
  std::string session;
  RenewedSession which;
  std::string token;
  std::string what;
  std::function<KeepOutcome()> keep;
  std::function<void()> end;
  std::optional<fs::path> kept_at;
  std::unique_ptr<shell::SaveInFlight> saving;
};

using UnsavedKey = std::pair<std::string, RenewedSession>;

// The tokens not saved yet, one per folder and session kind, and the thread that saves them. Never
// destroyed: the thread may be writing when the process ends.
struct UnsavedTokens {
  std::mutex mutex;  // guards `waiting`, `started` and `stopped`
  std::condition_variable changed;
  std::map<UnsavedKey, Unsaved> waiting;
  bool started = false;
  bool stopped = false;  // the program ends: no try runs any more
};

UnsavedTokens& unsaved() {
  static UnsavedTokens& u = *new UnsavedTokens;
  return u;
}

// How one try went: a token dropped because its session is over is still good at the platform unless
// it is ended there, while one another program took (it renewed from it, or its sign-out ended it) is
// that program's.
enum class Try { kept, not_yet, taken, ended };

// One try for `token`: under the lock, and only while no other program took its kept copy: one that
// renews from it or ends it removes that copy, or keeps a newer one in its place. The link to the copy
// only helps others find it: missing or spoiled, it is mended, and the copy stays. Whatever the outcome
// but `not_yet`, every copy is gone before it returns.
Try save_again(Unsaved& token) {
  auto lock = lock_session_tokens(token.folder, false);
  if (!lock) return Try::not_yet;
  if (token.kept_at) {
    if (read_link(*token.kept_at) != token.token) return Try::taken;
    mend_link(token.folder, token.session, token.which, *token.kept_at);
  }
  // Another program signed in or out on the folder: the token is of a session that is over there.
  Try outcome = Try::ended;
  if (auto on_folder = folder_session(token.folder);
      !on_folder || token.session.empty() || *on_folder == token.session) {
    const KeepOutcome kept = token.keep();
    if (kept == KeepOutcome::not_yet) return Try::not_yet;
    if (kept == KeepOutcome::kept) outcome = Try::kept;
  }
  remove_kept_copies(token.folder, token.session, token.which);
  return outcome;
}

void save_again_and_again() {
  UnsavedTokens& u = unsaved();
  std::unique_lock lock(u.mutex);
  for (;;) {
    u.changed.wait(lock, [&] { return !u.waiting.empty() && !u.stopped; });
    u.changed.wait_for(lock, kSaveAgainEvery);
    if (u.stopped) continue;
    std::vector<Unsaved> to_end;
    for (auto it = u.waiting.begin(); it != u.waiting.end();) {
      const Try outcome = save_again(it->second);
      if (outcome == Try::not_yet) {
        ++it;
        continue;
      }
      if (outcome == Try::kept) log::info(fmt::format("the renewed {} is saved", it->second.what));
      if (outcome == Try::taken)
        log::info(
            fmt::format("the renewed {} is no longer the session's: it is not saved (another program "
                        "took it up)",
                        it->second.what));
      if (outcome == Try::ended) {
        log::info(fmt::format("the renewed {} is no longer the session's: it is not saved, and is ended",
                              it->second.what));
        if (it->second.end) to_end.push_back(std::move(it->second));
      }
      it = u.waiting.erase(it);
    }
    // Ended at the platform without the list held; the program's end waits for each, as for its save.
    lock.unlock();
    for (auto& token : to_end) token.end();
    to_end.clear();
    lock.lock();
  }
}

}  // namespace

SessionLock& SessionLock::operator=(SessionLock&& other) noexcept {
  if (this != &other) {
    SessionLock gone(std::move(*this));
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

SessionLock::~SessionLock() {
  if (!held_) return;
  HeldLock& l = held_lock();
  std::lock_guard lock(l.mutex);
  if (--l.depth > 0) return;
  l.files.clear();
  l.owner = {};
  l.changed.notify_all();
}

Result<SessionLock> lock_session_tokens(const fs::path& data_folder, bool wait, bool (*stop_waiting)()) {
  HeldLock& l = held_lock();
  std::unique_lock lock(l.mutex);
  if (l.depth > 0 && l.owner == std::this_thread::get_id()) {
    ++l.depth;
    return SessionLock(true);
  }
  bool in_the_wait = false;
  const auto leave_the_wait = [&] {
    if (in_the_wait && --l.waiting == 0) {
      l.wait_ends.reset();
      l.told = false;
    }
  };
  for (;;) {
    if (l.depth == 0 && !l.trying) {
      l.trying = true;
      lock.unlock();
      auto taken = take_lock_files(data_folder);
      lock.lock();
      l.trying = false;
      l.changed.notify_all();
      if (!taken) {
        leave_the_wait();
        log::warn(fmt::format("the session's tokens are left as they are: {}", taken.error().message));
        return std::unexpected(taken.error());
      }
      if (*taken) {
        l.files = std::move(**taken);
        l.owner = std::this_thread::get_id();
        l.depth = 1;
        leave_the_wait();
        return SessionLock(true);
      }
      // Said once a wait, and only of another program: a thread of this one holds it for moments.
      if (wait && !std::exchange(l.told, true))
        log::info("waiting for another program's exchange of the session's tokens");
    }
    if (!wait) return fail("another program is changing the session's tokens");
    if (stop_waiting != nullptr && stop_waiting()) {
      leave_the_wait();
      return fail("the program is ending");
    }
    // A save under way whose exchange has not begun yet waits no longer once a restart's wait has begun:
    // the restart waits for it, and the hold it waits for may be a renewal's held back until the exec.
    if (shell::held_back_with_a_save_here()) {
      leave_the_wait();
      return fail("the program is restarting: the session's tokens are left as they are");
    }
    const auto now = Clock::now();
    if (!in_the_wait) {
      in_the_wait = true;
      if (l.waiting++ == 0) l.wait_ends = now + std::chrono::seconds(lock_wait_bound.load());
    }
    if (now >= *l.wait_ends) {
      leave_the_wait();
      return fail(fmt::format("another program has been changing the session's tokens for over {} s{}",
                              lock_wait_bound.load(), who_holds_the_lock(data_folder)));
    }
    l.changed.wait_until(lock, std::min(*l.wait_ends, now + 50ms));
  }
}

bool session_tokens_locked_here() {
  HeldLock& l = held_lock();
  std::lock_guard lock(l.mutex);
  return l.depth > 0;
}

namespace testing {
void set_session_lock_wait_bound(std::chrono::seconds bound) {
  lock_wait_bound.store(bound.count());
}
}  // namespace testing

Result<std::string> folder_session(const fs::path& data_folder) {
  auto found = read_folder_session(data_folder);
  if (!found) return std::unexpected(found.error());
  return std::move(found->session);
}

std::optional<std::string> unsaved_token(const fs::path& data_folder, std::string_view session,
                                         RenewedSession which) {
  {
    UnsavedTokens& u = unsaved();
    std::lock_guard lock(u.mutex);
    auto it = u.waiting.find({data_folder.string(), which});
    if (it != u.waiting.end() && it->second.session == session) return it->second.token;
  }
  return read_kept_copy(data_folder, session, which);
}

void forget_unsaved(const fs::path& data_folder, std::string_view session, RenewedSession which) {
  std::optional<fs::path> own;
  {
    UnsavedTokens& u = unsaved();
    std::lock_guard lock(u.mutex);
    auto it = u.waiting.find({data_folder.string(), which});
    if (it != u.waiting.end()) {
      own = it->second.kept_at;
      u.waiting.erase(it);
    }
  }
  if (own) (void)::unlink(own->c_str());
  remove_kept_copies(data_folder, session, which);
}

void keep_trying(const fs::path& data_folder, std::string session, RenewedSession which, std::string token,
                 std::string what, std::function<KeepOutcome()> keep, std::function<void()> end) {
  std::optional<fs::path> kept_at = keep_copy(data_folder, session, which, token);
  UnsavedTokens& u = unsaved();
  std::lock_guard lock(u.mutex);
  if (!u.started) {
    try {
      std::thread(save_again_and_again).detach();
    } catch (const std::system_error&) {
      log::warn(fmt::format("the renewed {} is not saved again (no thread could be started)", what));
      return;
    }
    u.started = true;
  }
  if (kept_at)
    log::warn(fmt::format("the renewed {} could not be saved in the data folder: it is kept in {} and saved "
                          "again while the program runs",
                          what, kept_at->string()));
  else
    log::warn(fmt::format("the renewed {} could not be saved in the data folder: it is saved again while the "
                          "program runs",
                          what));
  u.waiting.insert_or_assign(
      UnsavedKey{data_folder.string(), which},
      Unsaved{data_folder, std::move(session), which, std::move(token), std::move(what), std::move(keep),
              std::move(end), std::move(kept_at), std::make_unique<shell::SaveInFlight>()});
  u.changed.notify_all();
}

void stop_saving_again() {
  UnsavedTokens& u = unsaved();
  std::lock_guard lock(u.mutex);
  u.stopped = true;
  // No try runs any more: the end waits for these saves no longer.
  for (auto& [key, token] : u.waiting) token.saving.reset();
}

void end_tokens_kept_nowhere(std::string_view ending) {
  stop_saving_again();
  std::vector<std::function<void()>> ends;
  {
    UnsavedTokens& u = unsaved();
    std::lock_guard lock(u.mutex);
    for (const auto& [key, token] : u.waiting) {
      if (token.kept_at || !token.end) continue;
      log::warn(
          fmt::format("{}: the renewed {} is kept nowhere: it is ended at the platform", ending, token.what));
      ends.push_back(token.end);
    }
  }
  if (ends.empty()) return;
  for (auto& end : ends) {
    auto telling = std::make_shared<const shell::SignOutInFlight>();
    try {
      std::thread([end, telling]() mutable {
        end();
        telling.reset();
      }).detach();
    } catch (const std::system_error&) {
      end();
    }
  }
  shell::wait_for_saves_before(ending);
}

std::vector<std::string> unsaved_tokens() {
  UnsavedTokens& u = unsaved();
  std::lock_guard lock(u.mutex);
  std::vector<std::string> said;
  for (const auto& [key, token] : u.waiting) {
    if (token.kept_at)
      said.push_back(fmt::format("The renewed {} could not be saved in the data folder; it is kept in {} until "
                                 "the next start on this data folder saves it.",
                                 token.what, token.kept_at->string()));
    else
      said.push_back(fmt::format("The renewed {} could not be saved in the data folder, and is lost: the next "
                                 "start may be signed out.",
                                 token.what));
  }
  return said;
}

}  // namespace vantrel::api
