// One renewal of a folder's session at a time, across every program on the folder, and the renewed
// tokens a full disk did not take, written again while the run lasts.

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/secrets/internal.hpp"
#include "platform/claimed_folder.hpp"
#include "platform/files.hpp"
#include "shell/log.hpp"
#include "shell/saves_in_flight.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;
using secrets::in;

namespace {

using namespace std::chrono_literals;

// How often a renewed token the disk did not take is written again.
constexpr auto kKeepAgainEvery = 1s;

std::string_view lock_file(RenewedSession which) {
  return which == RenewedSession::app ? kAppRenewalLockFile : kCrmRenewalLockFile;
}

// A renewed token not kept yet; its renewal lock and a save in flight stay held meanwhile.
struct Unkept {
  RenewalLock renewal;
  std::string token;
  std::string what;
  std::function<KeepOutcome()> keep;
};

// The tokens not kept yet, one per session, and the thread that keeps them. Never destroyed: the
// thread may be writing when the process ends.
struct UnkeptTokens {
  // Guards `waiting` and `started`, and orders every keep of an unkept token against the renewal that
  // takes it over: an older token written after the newer one would be a retired token on disk. Held
  // across that one small write.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<RenewedSession, Unkept> waiting;
  bool started = false;
};

UnkeptTokens& unkept_tokens() {
  static UnkeptTokens& u = *new UnkeptTokens;
  return u;
}

void keep_again_and_again() {
  UnkeptTokens& u = unkept_tokens();
  std::unique_lock lock(u.mutex);
  for (;;) {
    u.changed.wait(lock, [&] { return !u.waiting.empty(); });
    u.changed.wait_for(lock, kKeepAgainEvery);
    for (auto it = u.waiting.begin(); it != u.waiting.end();) {
      const KeepOutcome outcome = it->second.keep();
      if (outcome == KeepOutcome::not_yet) {
        ++it;
        continue;
      }
      if (outcome == KeepOutcome::kept) log::info(fmt::format("the renewed {} is saved", it->second.what));
      it = u.waiting.erase(it);
    }
  }
}

}  // namespace

Result<RenewalLock> lock_session_renewal(const fs::path& data_folder, RenewedSession which) {
  {
    // A renewal of this run whose token the disk did not take yet: this one goes on from it.
    UnkeptTokens& u = unkept_tokens();
    std::lock_guard lock(u.mutex);
    if (auto it = u.waiting.find(which); it != u.waiting.end()) {
      RenewalLock taken = std::move(it->second.renewal);
      taken.unkept = std::move(it->second.token);
      u.waiting.erase(it);
      return taken;
    }
  }
  // Made when first needed and never again in a loop: a user may remove it, and a renewal then
  // simply makes it once more. O_NONBLOCK: nothing planted under the name holds up the open.
  const fs::path path = in(data_folder, lock_file(which));
  platform::UniqueFd file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, platform::kOwnerOnlyFile));
  // Without a lock file (a data folder that is gone) there is nothing to keep a renewal in either.
  if (!file) return RenewalLock{};
  const auto deadline = std::chrono::steady_clock::now() + kRenewalWaitBound;
  bool told = false;
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return RenewalLock{};
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(fmt::format("another program has been renewing the session's tokens for over {} s",
                              kRenewalWaitBound.count()));
    if (!std::exchange(told, true))
      log::info("waiting for another program's renewal of the session's tokens");
    std::this_thread::sleep_for(50ms);
  }
  return RenewalLock(std::move(file));
}

void keep_trying(RenewedSession which, RenewalLock renewal, std::string token, std::string what,
                 std::function<KeepOutcome()> keep) {
  UnkeptTokens& u = unkept_tokens();
  std::lock_guard lock(u.mutex);
  if (!u.started) {
    try {
      std::thread(keep_again_and_again).detach();
    } catch (const std::system_error&) {
      log::warn(fmt::format("the renewed {} was not saved (no thread could be started)", what));
      return;
    }
    u.started = true;
  }
  log::warn(fmt::format("the renewed {} is not saved yet: it is written again while the program runs", what));
  if (!renewal.saving) renewal.saving = std::make_unique<shell::SaveInFlight>();
  u.waiting.insert_or_assign(which,
                             Unkept{std::move(renewal), std::move(token), std::move(what), std::move(keep)});
  u.changed.notify_all();
}

}  // namespace vantrel::api
