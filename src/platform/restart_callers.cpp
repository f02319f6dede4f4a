/*
 * Carries the open calls of a restart's callers across an exec as descriptor numbers in an
 * environment variable. The old program writes the numbers with hand_over, and the new one reads
 * them back with handed_over. Either side ends the calls through tell, which sends one line to
 * each and empties the list.
 */
#include "platform/restart_callers.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>

#include "platform/desktop_claim/requests.hpp"

namespace vantrel::platform {

RestartCallers RestartCallers::handed_over() {
  RestartCallers callers;
  const auto named = take_from_environment(kRestartCallersVariable);
  if (!named) return callers;
  std::string_view rest = *named;
  while (!rest.empty()) {
    int fd = -1;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), fd);
    if (error != std::errc()) break;
    // Consumed before the checks below, so a skipped number cannot be read again: "7 9" gives 7,
    // then 9.
    rest.remove_prefix(size_t(end - rest.data()));
    if (rest.starts_with(' ')) rest.remove_prefix(1);
    // Only a socket is a call: a number whose descriptor is something else is left alone.
    int type = 0;
    socklen_t length = sizeof type;
    if (fd <= STDERR_FILENO || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) continue;
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    callers.calls_.emplace_back(fd);
  }
  // An end signal that came during the exec waits, blocked, and ends this program as it unblocks them.
  sigset_t pending;
  // Looked at after the loop, so that every call taken over hears of it; the returned list is then
  // empty.
  if (::sigpending(&pending) == 0 &&
      (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1 ||
       sigismember(&pending, SIGHUP) == 1))
    callers.not_restarted("Vantrel was told to end");
  return callers;
}

void RestartCallers::add(UniqueFd call) {
  calls_.push_back(std::move(call));
}

void RestartCallers::add(RestartCallers&& others) {
  for (auto& call : others.calls_) calls_.push_back(std::move(call));
  others.calls_.clear();
}

// The calls stay owned here, so not_restarted can still answer them when the exec is not made.
void RestartCallers::hand_over(Handover& handover) const {
  if (calls_.empty()) return;
  std::string named;
  for (const auto& call : calls_) {
    handover.descriptors.push_back(call.get());
    named += fmt::format("{}{}", named.empty() ? "" : " ", call.get());
  }
  handover.more.push_back({kRestartCallersVariable, named});
}

void RestartCallers::came_up() {
  tell(fmt::format("{}\n", claiming::kRestarted));
}

void RestartCallers::not_restarted(std::string_view why) {
  tell(fmt::format("{}{}\n", claiming::kNotRestarted, why));
}

void RestartCallers::tell(std::string_view line) {
  // A failed send is ignored, so one caller gone does not keep the others from hearing.
  for (const auto& call : calls_) (void)claiming::send_text(call.get(), line);
  calls_.clear();
}

}  // namespace vantrel::platform
