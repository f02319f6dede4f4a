#include "api/ended_sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/app_request.hpp"
#include "api/app_session.hpp"
#include "api/token_store.hpp"
#include "context/endpoints.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "records/envelopes.hpp"
#include "shell/log.hpp"
#include "shell/saves_in_flight.hpp"

namespace vantrel::api {

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kFirstRetryDelay = 10s;
constexpr auto kLongestRetryDelay = 5min;
std::atomic<Clock::duration::rep> first_retry_delay{Clock::duration(kFirstRetryDelay).count()};

// 408 and 429 say the platform did not get to the request; a 5xx that it could not serve it. Any other
// answer outside 2xx refuses the token itself: there is no session of it there to end.
bool taken_for_later(int status) {
  return status == 408 || status == 429 || status >= 500;
}

SignOut answered(const ApiResult<PaddedBuffer>& answer, std::string token) {
  if (answer) return {SignOutAnswer::taken, std::move(token), {}};
  const auto status = answer.error().status;
  if (!status) return {SignOutAnswer::not_taken, std::move(token), "could not be reached or did not answer"};
  if (!taken_for_later(*status)) return {SignOutAnswer::not_good, std::move(token), {}};
  return {SignOutAnswer::not_taken, std::move(token),
          fmt::format("answered {} {}", *status, reason_phrase(*status))};
}

// POST v1/auth/signout of `token`, with the bearer when there is one, sent once.
SignOut sign_out_request(const std::string& base, std::string token,
                         const std::optional<std::string>& bearer) {
  auto request = build_app_request(base, net::Method::post, "v1/auth/signout", bearer);
  attach_json(request, Json{{"refreshToken", token}});
  return answered(send_app_request_raw(std::move(request)), std::move(token));
}

// --- The list ------------------------------------------------------------------------------------

fs::path list_path(const fs::path& data_folder) {
  return data_folder / std::string(shell::kEndedTokensFile);
}

// The tokens listed, one a line; none when the list is missing or could not be read.
std::vector<std::string> listed(const fs::path& data_folder) {
  std::vector<std::string> tokens;
  auto text = platform::read_file(list_path(data_folder));
  if (!text || !*text) return tokens;
  std::string_view rest = **text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const auto line = text::trim_white_space(rest.substr(0, end));
    if (!line.empty() && std::find(tokens.begin(), tokens.end(), line) == tokens.end())
      tokens.emplace_back(line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return tokens;
}

Result<void> write_list(const fs::path& data_folder, const std::vector<std::string>& tokens) {
  if (tokens.empty()) return platform::remove_file(list_path(data_folder));
  std::string text;
  for (const auto& token : tokens) text += token + '\n';
  return write_token_file(data_folder, list_path(data_folder), text);
}

// Takes `gone` off the list and puts `added` on it, in one write, holding the folder's lock: another
// program may be changing the list. The lock's wait ends once the program's end waits: the list is then
// changed without it.
Result<void> change_list(const fs::path& data_folder, const std::vector<std::string>& gone,
                         const std::vector<std::string>& added) {
  auto lock = lock_session_tokens(data_folder, true, shell::ending_waits_now);
  auto tokens = listed(data_folder);
  std::erase_if(tokens, [&](const std::string& token) {
    return std::find(gone.begin(), gone.end(), token) != gone.end();
  });
  for (const auto& token : added)
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.push_back(token);
  return write_list(data_folder, tokens);
}

void take_off_the_list(const fs::path& data_folder, const std::vector<std::string>& tokens) {
  if (tokens.empty()) return;
  if (auto changed = change_list(data_folder, tokens, {}); !changed)
    log::warn(fmt::format("{} could not be written: {}; its ended tokens are sent again to no harm",
                          shell::kEndedTokensFile, changed.error().message));
}

// --- Sending again while the program runs ------------------------------------------------------------

// The data folders whose listed sign-outs this program sends again, when each is due, and the thread
// that sends them. Never destroyed: the thread may be sending when the process ends.
struct Again {
  std::mutex mutex;  // guards everything here
  std::condition_variable changed;
  struct Due {
    Clock::time_point at;
    Clock::duration after;  // the wait before the next try, doubled at each
    // Held from a start's look until its try is over: the program's end waits for it.
    std::shared_ptr<const shell::SignOutInFlight> waited_for;
  };
  std::map<fs::path, Due> due;
  bool started = false;
  // The sentences of this run's own sign-outs the platform did not take, by the token sent.
  std::map<std::string, std::string> not_taken;
};

Again& again() {
  static Again& a = *new Again;
  return a;
}

// Each listed token once, without a bearer: a renewal would hand out another token of a session that is
// over, to be kept in its turn; the platform ends the session a refresh token names, as after a sign-out's
// renewal that failed. Whether any is still listed and not taken.
bool send_listed_now(const fs::path& data_folder) {
  const auto base = context::app_api_base_url();
  if (!base) return false;
  const auto tokens = listed(data_folder);
  std::vector<std::string> settled;
  std::optional<std::string> why;
  for (const auto& token : tokens) {
    log::mask_held_secret(token);
    const SignOut sent = sign_out_request(*base, token, std::nullopt);
    if (sent.answer == SignOutAnswer::not_taken) {
      why = sent.why;
      continue;
    }
    settled.push_back(token);
    {
      std::lock_guard lock(again().mutex);
      again().not_taken.erase(token);
    }
  }
  take_off_the_list(data_folder, settled);
  if (!settled.empty()) log::info(fmt::format("the platform took {} sign-out(s) sent again", settled.size()));
  if (why) log::warn(fmt::format("a sign-out sent again is not taken yet: the platform {}", *why));
  return why.has_value();
}

void send_again_when_due() {
  Again& a = again();
  std::unique_lock lock(a.mutex);
  for (;;) {
    if (a.due.empty()) {
      a.changed.wait(lock);
      continue;
    }
    auto next = std::min_element(a.due.begin(), a.due.end(),
                                 [](const auto& x, const auto& y) { return x.second.at < y.second.at; });
    if (Clock::now() < next->second.at) {
      a.changed.wait_until(lock, next->second.at);
      continue;
    }
    const fs::path folder = next->first;
    const auto tried_at = next->second.at;
    auto waited_for = std::exchange(next->second.waited_for, nullptr);
    lock.unlock();
    const bool left = send_listed_now(folder);
    waited_for.reset();
    lock.lock();
    auto it = a.due.find(folder);
    if (it == a.due.end()) continue;
    // A sign-out not taken while this try ran is tried when it says.
    if (it->second.at != tried_at) continue;
    if (!left) {
      a.due.erase(it);
      continue;
    }
    it->second.at = Clock::now() + it->second.after;
    it->second.after = std::min<Clock::duration>(it->second.after * 2, kLongestRetryDelay);
  }
}

// Sends the folder's listed sign-outs again on the thread: now, with the program's end waiting for the
// try (`waited_for`), or after the first delay.
void send_again(const fs::path& data_folder, std::shared_ptr<const shell::SignOutInFlight> waited_for) {
  Again& a = again();
  std::lock_guard lock(a.mutex);
  if (!a.started) {
    try {
      std::thread(send_again_when_due).detach();
    } catch (const std::system_error&) {
      log::warn(
          "the sign-outs the platform did not take are sent again at the next start (no thread could "
          "be started)");
      return;
    }
    a.started = true;
  }
  const Clock::duration first(first_retry_delay.load());
  auto& due = a.due[data_folder];
  if (waited_for) {
    due.at = Clock::now();
    due.waited_for = std::move(waited_for);
  } else if (!due.waited_for) {
    due.at = Clock::now() + first;
  }
  if (due.after == Clock::duration::zero()) due.after = first * 2;
  a.changed.notify_all();
}

}  // namespace

SignOut send_sign_out(const std::string& base, std::string refresh_token, std::optional<std::string> access,
                      int64_t expiry, const std::function<void(const std::string&)>& renewed) {
  std::optional<std::string> bearer;
  if (access && expiry > unix_now() + 5) {
    bearer = std::move(access);
  } else if (auto pair = send_refresh(base, refresh_token)) {
    log::mask_held_secret(pair->accessToken);
    log::mask_held_secret(pair->refreshToken);
    bearer = pair->accessToken;
    refresh_token = pair->refreshToken;
    if (renewed) renewed(refresh_token);
  }
  return sign_out_request(base, std::move(refresh_token), bearer);
}

bool list_ended_token(const fs::path& data_folder, std::string_view token) {
  auto tokens = listed(data_folder);
  if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.emplace_back(token);
  if (auto written = write_list(data_folder, tokens); !written) {
    log::warn(fmt::format("{} could not be written: {}; the sign-out is sent once, and not again",
                          shell::kEndedTokensFile, written.error().message));
    return false;
  }
  return true;
}

void tell_the_platform_of_the_end(const fs::path& data_folder, std::string refresh,
                                  std::optional<std::string> access, int64_t expiry,
                                  const std::function<void(const std::string&)>& not_taken) {
  const auto base = context::app_api_base_url();
  if (!base) {
    take_off_the_list(data_folder, {refresh});
    return;
  }
  // A renewal retires the listed token: the one it hands out takes its place before the sign-out goes.
  const auto renewed = [&](const std::string& token) {
    if (auto changed = change_list(data_folder, {refresh}, {token}); !changed)
      log::warn(fmt::format("{} could not be written: {}", shell::kEndedTokensFile, changed.error().message));
  };
  const SignOut sent = send_sign_out(*base, refresh, std::move(access), expiry, renewed);
  if (sent.answer != SignOutAnswer::not_taken) {
    take_off_the_list(data_folder, {sent.token});
    return;
  }
  log::warn(
      fmt::format("the platform did not take the sign-out: it {}; it is sent again while the program "
                  "runs and at the next start",
                  sent.why));
  const auto kept = listed(data_folder);
  const std::string said = std::find(kept.begin(), kept.end(), sent.token) != kept.end()
                               ? sign_out_not_taken_sentence(sent.why)
                               : fmt::format(
                                     "The session ended here, but the platform {} when told, and its token "
                                     "could not be kept for another try: the session may stay good there "
                                     "until it expires.",
                                     sent.why);
  {
    std::lock_guard lock(again().mutex);
    again().not_taken[sent.token] = said;
  }
  if (not_taken) not_taken(said);
  send_again(data_folder, nullptr);
}

void send_listed_sign_outs_again(const fs::path& data_folder) {
  if (listed(data_folder).empty() || !context::app_api_base_url()) return;
  send_again(data_folder, std::make_shared<const shell::SignOutInFlight>());
}

std::string sign_out_not_taken_sentence(std::string_view why) {
  return fmt::format(
      "The session ended here, but the platform {} when told, so it may still be good there: Vantrel sends "
      "its "
      "sign-out again at every start and while it runs until the platform takes it, and keeps the session's "
      "token for it in {} in the data folder until then.",
      why, shell::kEndedTokensFile);
}

std::vector<std::string> sign_outs_not_taken() {
  std::lock_guard lock(again().mutex);
  std::vector<std::string> said;
  for (const auto& [token, sentence] : again().not_taken)
    if (std::find(said.begin(), said.end(), sentence) == said.end()) said.push_back(sentence);
  return said;
}

namespace testing {
void set_sign_out_retry_delay(std::optional<std::chrono::milliseconds> delay) {
  first_retry_delay.store(Clock::duration(delay.value_or(kFirstRetryDelay)).count());
}
}  // namespace testing

}  // namespace vantrel::api
