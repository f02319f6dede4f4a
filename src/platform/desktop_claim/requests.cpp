#include "platform/desktop_claim/requests.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop_claim/folder_lock.hpp"
#include "platform/desktop_claim/marker.hpp"
#include "platform/desktop_claim/own_folders.hpp"
#include "platform/files.hpp"
#include "platform/start_check.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform::claiming {

namespace {

// The whole exchange with a running program, connecting included: one that holds the folder listens
// within moments of taking it, and answers at once.
constexpr auto kAnswerBound = std::chrono::seconds(10);
// How long a caller waits for a program that holds the folder and listens nowhere: one restarted in
// place comes up within its start check's bound and listens at once, then answers within the usual
// bound; one whose socket was taken away listens anew within a look (kLookAgainEvery).
constexpr auto kComingUpBound = kStartCheckBound + kAnswerBound;
// How long a start looks again at a folder held out of its reach before it says so: a program of this
// build lets its claim go a moment before the rest as it ends, and takes it again within a look
// (kLookAgainEvery) when its own folder was removed.
constexpr auto kOutOfReachBound = std::chrono::milliseconds(1500);
// How long a socket that is not there at all is looked for, at a holder found by its marker alone: a
// window whose socket or own folder was taken away listens again within a look (kLookAgainEvery), two
// on a loaded machine.
constexpr auto kNotThereBound = std::chrono::milliseconds(2500);
constexpr std::string_view kOutOfReach =
    "Vantrel is already running, out of reach of this start: a window of an earlier version, or one "
    "started in another session or namespace, holds its data folder.";

constexpr std::pair<DesktopRequest, std::string_view> kRequestWords[] = {
    {DesktopRequest::show, "show"},
    {DesktopRequest::restart, "restart"},
    {DesktopRequest::signed_out, "signed-out"},
    {DesktopRequest::signed_in, "signed-in"},
};

std::string_view request_word(DesktopRequest request) {
  for (const auto& [known, word] : kRequestWords)
    if (known == request) return word;
  return {};
}

// A token's value as one_time_value makes it: nothing else names a file.
bool plain_value(std::string_view value) {
  return value.size() == 32 && value.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::optional<Asked> request_of(std::string_view line) {
  if (!line.ends_with('\n')) return std::nullopt;
  line.remove_suffix(1);
  const size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view token = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (space != std::string_view::npos && !plain_value(token)) return std::nullopt;
  for (const auto& [request, known] : kRequestWords)
    if (known == word) return Asked{request, std::string(token)};
  return std::nullopt;
}

bool holds_token(int folder, std::string_view token) {
  struct stat found {};
  const std::string name = fmt::format("{}{}", kTokenPrefix, token);
  // Only a token surely missing (a view of the folder may show its owner otherwise, a folder whose
  // rights were taken away cannot be looked into) sends the caller on to a window of its own.
  return !plain_value(token) || ::fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 ||
         errno != ENOENT;
}

bool same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

namespace {

// Waits until `fd` is ready for `events` or the deadline passes.
bool ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    const int got = ::poll(&p, 1, static_cast<int>(left.count()));
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::string read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char c = 0;
  while (line.size() < 64 && ready(fd, POLLIN, deadline)) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

bool send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

namespace {

// What became of one call on a running program's socket.
struct Call {
  // dropped: the program closed the call unanswered, before the bound. elsewhere: the program holds
  // another folder than the caller's token is in. not_restarted: a restart taken, whose new program did
  // not come up. stopped: the program that holds the folder is stopped, and takes no call until it goes
  // on.
  enum Outcome {
    taken, folder_removed, elsewhere, not_restarted, none_listens, dropped, no_answer, stopped, failed
  } outcome;
  std::string why;  // when not taken
  bool absent = false;  // none_listens: no socket at its name at all
};

// The caller's token in the open data folder it means, made for one ask and taken away after it; no
// value where the folder takes no file (the caller then asks without one, as it cannot show which
// folder it means).
class Token {
 public:
  explicit Token(int folder) : folder_(folder) {
    auto value = one_time_value();
    if (!value) return;
    const UniqueFd file(::openat(folder_, name_of(*value).c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (file) value_ = std::move(*value);
  }
  ~Token() {
    if (!value_.empty()) (void)::unlinkat(folder_, name_of(value_).c_str(), 0);
  }
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  const std::string& value() const { return value_; }

 private:
  static std::string name_of(std::string_view value) { return fmt::format("{}{}", kTokenPrefix, value); }
  int folder_;
  std::string value_;
};

// How long a restart's caller waits, once the window took the restart, for it to say how it went: its
// start check, the saves and the windows it waits for, then the new program's start up to its window.
constexpr auto kRestartOutcomeBound = std::chrono::seconds(90);

// What the window that took a restart says of it on the call, within the bound: nothing once its new
// program came up; the failure otherwise. A window of an earlier make says nothing after taking it.
Result<void> restart_outcome(int peer, std::chrono::steady_clock::time_point taken_at) {
  if (read_line(peer, taken_at + kAnswerBound) != kRestartFollows) return {};
  const auto deadline = taken_at + kRestartOutcomeBound;
  std::string outcome;
  while (true) {
    char c = 0;
    if (!ready(peer, POLLIN, deadline))
      return fail(fmt::format("it did not say within {} seconds whether its new program came up.",
                              kRestartOutcomeBound.count()));
    const ssize_t got = ::read(peer, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n' || outcome.size() >= 1024) break;
    outcome += c;
  }
  if (outcome == kRestarted) return {};
  if (outcome.starts_with(kNotRestarted)) return fail(outcome.substr(kNotRestarted.size()));
  return fail("the window ended as it restarted, before its new program came up; start Vantrel again.");
}

// How often a call that waits for an answer looks whether the program it waits for was stopped.
constexpr auto kLookForStoppedEvery = std::chrono::milliseconds(250);

// Waits until `fd` is ready for `events`, the deadline passes, or `stopped` says the program called is
// stopped, looked at every kLookForStoppedEvery: true when it is ready.
bool ready_unless_stopped(int fd, short events, std::chrono::steady_clock::time_point deadline,
                          const std::function<bool()>& stopped, bool& found_stopped) {
  while (true) {
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + kLookForStoppedEvery);
    if (ready(fd, events, slice)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (stopped && stopped()) {
      found_stopped = true;
      return false;
    }
  }
}

Call call_once(const DesktopAddress& at, DesktopRequest request, const std::string& token,
               std::chrono::steady_clock::time_point deadline, const std::function<bool()>& stopped) {
  // Non-blocking, so that the bound holds from the first step: a program that is stopped or busy
  // leaves callers queued, and once its queue is full a blocking connect would wait for it for ever.
  UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!peer) return {Call::failed, system_error_text(errno)};
  bool found_stopped = false;
  const Call no_answer{Call::no_answer, "it gave no answer"};
  const auto unanswered = [&] { return found_stopped ? Call{Call::stopped, "it is stopped"} : no_answer; };
  int error = 0;
  if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0) error = errno;
  if (error == EINPROGRESS) {
    socklen_t length = sizeof error;
    if (!ready_unless_stopped(peer.get(), POLLOUT, deadline, stopped, found_stopped)) return unanswered();
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  }
  // A full queue waits for the program to take its callers.
  if (error == EAGAIN) return no_answer;
  if (error == ENOENT || error == ECONNREFUSED)
    return {Call::none_listens, system_error_text(error), error == ENOENT};
  if (error != 0) return {Call::failed, system_error_text(error)};
  // Only this user can make a socket in the own folder; the peer is checked all the same.
  if (!same_user(peer.get())) return {Call::failed, "another user's program answered at its socket"};
  // A caller dropped before the answer was not served: by a program that closes.
  const std::string line =
      token.empty() ? fmt::format("{}\n", request_word(request)) : fmt::format("{} {}\n", request_word(request), token);
  if (!send_text(peer.get(), line)) return {Call::dropped, "it gave no answer"};
  if (!ready_unless_stopped(peer.get(), POLLIN, deadline, stopped, found_stopped)) return unanswered();
  const std::string answer = read_line(peer.get(), deadline);
  if (answer == kTaken && request == DesktopRequest::restart) {
    const auto outcome = restart_outcome(peer.get(), std::chrono::steady_clock::now());
    if (!outcome) return {Call::not_restarted, outcome.error().message};
  }
  if (answer == kTaken) return {Call::taken, {}};
  if (answer == kFolderRemoved) return {Call::folder_removed, {}};
  if (answer == kElsewhere) return {Call::elsewhere, {}};
  if (std::chrono::steady_clock::now() < deadline) return {Call::dropped, "it gave no answer"};
  return no_answer;
}

// One call at the socket `name` in each of the own folders `places` in turn, until one listens there.
Call call_where_it_listens(const std::vector<OwnFolder>& places, const std::string& name,
                           DesktopRequest request, const std::string& token,
                           std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& stopped = {}) {
  Call call{Call::none_listens, system_error_text(ENOENT), true};
  for (const auto& place : places) {
    call = call_once(address_in(place, name), request, token, deadline, stopped);
    if (call.outcome != Call::none_listens) break;
  }
  return call;
}

// Takes off the marker of the open data folder `folder` that led to the socket `socket`, of a window
// that holds another folder: a copy of that window's folder, made while it ran, took its marker along.
// A marker another start put there since is left. False when it could not be taken off.
bool take_off_copied_marker(int folder, const std::string& socket) {
  const auto marker = read_marker(folder);
  return !marker || marker->socket != socket || ::unlinkat(folder, kMarkerName, 0) == 0 || errno == ENOENT;
}

// The process of this user's that holds the open data folder `folder`, found as `holder`: the one its
// marker names, else the one that holds the folder's lock; nothing when none can be seen.
std::optional<ProcessSeen> holding_process(int folder, const Holder& holder) {
  pid_t pid = holder.process;
  if (pid == 0)
    if (const auto marker = read_marker(folder))
      if (const Judged judged = judge(*marker); judged.holder == MarkedHolder::alive) pid = judged.pid;
  if (pid != 0) return process_seen(pid);
  struct stat info {};
  return ::fstat(folder, &info) == 0 ? flock_holder_of_this_user(info, -1) : std::nullopt;
}

void pause_before_calling_again(std::chrono::steady_clock::time_point deadline) {
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
      std::chrono::milliseconds(50), deadline - std::chrono::steady_clock::now()));
}

}  // namespace

}  // namespace vantrel::platform::claiming

namespace vantrel::platform {

using namespace claiming;

std::optional<DesktopAddress> desktop_address(int folder) {
  struct stat info {};
  if (::fstat(folder, &info) != 0) return std::nullopt;
  const auto own = open_own_folder();
  if (!own) return std::nullopt;
  return address_in(*own, socket_name(info));
}

Result<bool> ask_running_desktop(const std::filesystem::path& data_folder, DesktopRequest request) {
  const auto not_asked = [](std::string_view reason) {
    return std::unexpected(
        Failure{fmt::format("Vantrel is already running and did not answer: {}.", reason)});
  };
  const auto removed = [&] {
    return std::unexpected(Failure{fmt::format("the data folder {} was removed.", data_folder.string())});
  };
  const auto out_of_reach = [](const Holder& holder) {
    return std::unexpected(Failure{holder.says.empty() ? std::string(kOutOfReach) : holder.says});
  };
  const bool told_once = request == DesktopRequest::signed_out || request == DesktopRequest::signed_in;
  const auto now = std::chrono::steady_clock::now();
  // Moved on while the program listens nowhere, so that one that comes up late still has the whole
  // bound to answer.
  auto deadline = now + kAnswerBound;
  const auto out_of_reach_deadline = now + kOutOfReachBound;
  // A sign-out or a sign-in waits for a window coming up as a start does: one restarted in place is
  // told as soon as it listens, though it reads the folder's session as it starts anyway.
  const auto listening_bound = kComingUpBound;
  const auto listening_deadline = now + listening_bound;
  // Looked at again at every try: the window makes its own folder again, or moves to another, while a
  // caller waits for it.
  auto places = own_folders();
  // Since when the socket of a holder found by its marker alone is not there at all.
  std::optional<std::chrono::steady_clock::time_point> absent_since;

  if (const UniqueFd folder = open_folder_by_name(data_folder)) {
    std::optional<Token> token;
    for (bool first = true; true; first = false) {
      if (!first) places = own_folders();
      const Holder holder = holder_of(folder.get(), places);
      if (holder.kind == Holder::none) break;
      if (holder.kind == Holder::out_of_reach) {
        // A program of this build lets its claim go a moment before the folder's lock, as it ends.
        if (std::chrono::steady_clock::now() >= out_of_reach_deadline) return out_of_reach(holder);
        pause_before_calling_again(out_of_reach_deadline);
        continue;
      }
      // A program that is stopped takes no call until it goes on: the caller says so, and which it is.
      const auto stopped_holder = [&]() -> std::optional<ProcessSeen> {
        auto process = holding_process(folder.get(), holder);
        if (process && process->stopped) return process;
        return std::nullopt;
      };
      // Found by its marker, the window is asked with a token in the folder this caller means.
      const bool by_marker = !holder.listens.empty();
      if (by_marker && !token) token.emplace(folder.get());
      const Call call = call_where_it_listens(by_marker ? own_folders(holder.listens) : places, holder.socket,
                                              request, by_marker ? token->value() : std::string(), deadline,
                                              [&] { return stopped_holder().has_value(); });
      if (call.outcome == Call::taken) return true;
      if (call.outcome == Call::not_restarted) return std::unexpected(Failure{call.why});
      // A copy's marker, taken off: the folder is judged again without it.
      if (call.outcome == Call::elsewhere) {
        if (take_off_copied_marker(folder.get(), holder.socket)) continue;
        break;
      }
      if (call.outcome == Call::folder_removed) return removed();
      if (call.outcome == Call::failed) return not_asked(call.why);
      if (call.outcome == Call::stopped || call.outcome == Call::no_answer)
        if (const auto stopped = stopped_holder())
          return std::unexpected(Failure{held_by_sentence(*stopped, true)});
      if (told_once && call.outcome == Call::dropped) return false;
      if (call.outcome == Call::none_listens && !holder.listens.empty() && call.absent) {
        // Found by its marker alone, with no socket at all at the path of the own folder it named a look
        // or two after it would have listened there again: the folder at that path is not the one it
        // listens in (a runtime folder private to another mount namespace at the same path). Time the
        // window spends stopped does not count: it listens again once it goes on.
        if (!absent_since || stopped_holder()) absent_since = std::chrono::steady_clock::now();
        if (std::chrono::steady_clock::now() - *absent_since >= kNotThereBound) {
          const auto process = holding_process(folder.get(), holder);
          return out_of_reach(
              Holder{Holder::out_of_reach, {}, process ? held_by_sentence(*process) : std::string(), {}});
        }
      } else {
        absent_since.reset();
      }
      if (call.outcome == Call::none_listens) {
        // It holds the folder and listens nowhere: one restarted in place, between its exec and its new
        // program's first look, or one whose socket was taken away a moment ago.
        if (std::chrono::steady_clock::now() >= listening_deadline) {
          if (const auto stopped = stopped_holder())
            return std::unexpected(Failure{held_by_sentence(*stopped, true)});
          return not_asked(fmt::format("it did not listen at its socket within {} seconds ({})",
                                       std::chrono::ceil<std::chrono::seconds>(listening_bound).count(),
                                       call.why));
        }
        deadline = std::max(deadline, std::chrono::steady_clock::now() + kAnswerBound);
        pause_before_calling_again(listening_deadline);
        continue;
      }
      // One that ends refuses its callers until its end lets the folder go.
      if (std::chrono::steady_clock::now() >= deadline) return not_asked(call.why);
      pause_before_calling_again(deadline);
    }
  }
  // No program holds a folder at the path. A restart is asked of the program that was claimed there, wherever
  // its folder went, if one runs: a second window would start there otherwise, on nothing of that one's
  // session. A start instead runs on what the path leads to now.
  const std::string place = request == DesktopRequest::restart ? place_name(data_folder) : std::string();
  if (place.empty()) return false;
  while (true) {
    places = own_folders();
    const Call call = call_where_it_listens(places, place, request, {}, deadline);
    if (call.outcome == Call::taken) return true;
    if (call.outcome == Call::folder_removed) return removed();
    if (call.outcome == Call::not_restarted) return std::unexpected(Failure{call.why});
    if (call.outcome == Call::failed) return not_asked(call.why);
    if (call.outcome == Call::none_listens || call.outcome == Call::elsewhere) return false;
    if (std::chrono::steady_clock::now() >= deadline) return not_asked(call.why);
    pause_before_calling_again(deadline);
  }
}

}  // namespace vantrel::platform
