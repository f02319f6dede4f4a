/*
 * Answers the platform's token exchanges from counters: a token is its kind's letter and a number,
 * so moving a counter on retires the token before it. The route handlers hand their decision as a
 * callback to State::answer_when_let_go, which queues, holds and counts exchanges under one mutex
 * and runs the callback with that mutex held. The test's thread steers the same state through
 * hold, let_go and fail_with, and a condition variable wakes whichever side is waiting. The
 * handlers share ownership of the state, so a request still waiting can finish after the object is
 * gone.
 */
#include "support/rotating_sessions.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "support/invoke_process.hpp"

namespace vantrel::testing {

struct RotatingSessions::State {
  // Exchange values index the arrays below, so this has to match the number of its enumerators; a
  // further kind without a larger count would write past their ends.
  static constexpr size_t kKinds = 5;
  std::mutex mutex;  // guards everything here
  std::condition_variable changed;
  int app = 0;  // the current app-service token is "r{app}"
  // Access tokens of the first account from "a{app_floor}" on are taken: a renewal leaves the ones
  // handed out before it good until they expire, a password change does not.
  int app_floor = 0;
  int crm = 0;  // the current CRM token is "c{crm}"
  std::map<std::string, int> others;  // another account's current token is "{address}:r{n}"
  std::set<std::string> ended;  // the accounts ("" for the first) a sign-out ended, until they sign in
  bool held[kKinds] = {};
  Decided decided[kKinds] = {};
  Order order[kKinds] = {};
  int waiting[kKinds] = {};
  // The turns of the exchanges that arrived and are not answered yet.
  std::set<int> pending[kKinds];
  // Only ever goes up, so the turn numbers taken from it are unique and follow the order of
  // arrival.
  int arrived[kKinds] = {};
  int issued[kKinds] = {};
  int refused[kKinds] = {};
  std::string handed_out[kKinds];
  // The lifetime the platform gives the access tokens it hands out.
  int expires_in = 3600;
  // The status every exchange of a kind is answered with for now, without being decided; 0 for none.
  int failing[kKinds] = {};

  // Needs the mutex held, as `answer` moves the counters. Whatever is not a 401 counts as issued,
  // so an accepted sign-out does too, though it hands out no token.
  FakeReply decide(size_t i, const std::function<FakeReply()>& answer) {
    FakeReply reply = answer();
    ++(reply.status == 401 ? refused : issued)[i];
    return reply;
  }

  // Waits while `exchange` is held, then answers with `answer` (called with the lock held): decided as
  // it arrives or once let go, as the hold said.
  FakeReply answer_when_let_go(Exchange exchange, const std::function<FakeReply()>& answer) {
    const auto i = static_cast<size_t>(exchange);
    std::unique_lock lock(mutex);
    // Checked once, before a turn is taken: a failing exchange is answered at once even under a
    // hold and enters no count, while one already waiting is not touched by a later fail_with.
    if (failing[i] != 0) {
      FakeReply reply;
      reply.status = failing[i];
      return reply;
    }
    const int turn = arrived[i]++;
    pending[i].insert(turn);
    ++waiting[i];
    changed.notify_all();
    std::optional<FakeReply> reply;
    // The counters move here, before the wait, so app_token() and issued() already show the new
    // token while its answer is still held.
    if (held[i] && decided[i] == Decided::on_arrival) reply = decide(i, answer);
    // The wait gives the mutex up, so other exchanges can arrive meanwhile. With turns 0, 1 and 2
    // pending, as_they_came lets 0 through first and latest_first lets 2 through. The set is not
    // empty here, as it holds this exchange's own turn.
    changed.wait(lock, [&] {
      if (held[i]) return false;
      return turn == (order[i] == Order::latest_first ? *pending[i].rbegin() : *pending[i].begin());
    });
    --waiting[i];
    pending[i].erase(turn);
    // Erasing the turn makes another one next, which would sleep on without this wake-up. The
    // mutex stays held until this exchange is decided, so the next one sees its outcome: of two
    // renewals that both send "r0", the second is refused.
    changed.notify_all();
    if (!reply) reply = decide(i, answer);
    return *reply;
  }
};

namespace {

FakeReply refusal() {
  FakeReply reply;
  reply.status = 401;
  reply.body = R"({"error":{"message":"That session has ended."}})";
  return reply;
}

FakeReply json(std::string body) {
  FakeReply reply;
  reply.body = std::move(body);
  return reply;
}

// A new pair of `account` ("" for the first): its counter moved on, the token before it retired.
FakeReply next_pair(const std::string& account, int& counter, std::string& handed_out, int expires_in) {
  ++counter;
  const std::string prefix = account.empty() ? "" : account + ":";
  handed_out = fmt::format("{}r{}", prefix, counter);
  return json(fmt::format(R"({{"accessToken":"{0}a{1}","refreshToken":"{0}r{1}","expiresIn":{2}}})", prefix,
                          counter, expires_in));
}

// The address of a sign-in's body, as the program sends it.
std::string address_of(const std::string& body) {
  const std::string key = R"("email":")";
  const auto at = body.find(key);
  // A plain text search, not a JSON parse: a body with a space after the colon yields no address,
  // and the sign-in then counts as the first account's.
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  return body.substr(from, body.find('"', from) - from);
}

}  // namespace

RotatingSessions::RotatingSessions(FakePlatform& fake, Reads reads) : state_(std::make_shared<State>()) {
  auto state = state_;
  constexpr auto renewal = static_cast<size_t>(Exchange::app_renewal);
  fake.on("POST", "/v1/auth/refresh").handle([state](const RecordedRequest& request) {
    // The callback may capture by reference, because it runs before answer_when_let_go returns.
    return state->answer_when_let_go(Exchange::app_renewal, [&] {
      const auto sent = [&](const std::string& token) {
        // The whole body is compared, so a further field or other spacing is refused like a wrong
        // token.
        return request.body == fmt::format(R"({{"refreshToken":"{}"}})", token);
      };
      if (sent(fmt::format("r{}", state->app)) && !state->ended.contains(""))
        return next_pair("", state->app, state->handed_out[renewal], state->expires_in);
      // `counter` is a reference into the map, so next_pair moves this account's number on and
      // leaves the others' alone.
      for (auto& [address, counter] : state->others)
        if (sent(fmt::format("{}:r{}", address, counter)) && !state->ended.contains(address))
          return next_pair(address, counter, state->handed_out[renewal], state->expires_in);
      return refusal();
    });
  });
  fake.on("POST", "/v1/me/password").handle([state](const RecordedRequest& request) {
    return state->answer_when_let_go(Exchange::password_change, [&] {
      // After a sign-in (app and floor 1) and two renewals (app 3), "a1" to "a3" are taken, and a
      // change sent with any of them hands out "a4" and "r4". Another account's access token
      // matches none of these and is refused, as is a request without the header.
      for (int k = state->app_floor; k <= state->app && !state->ended.contains(""); ++k) {
        if (request.headers.find("Authorization") != fmt::format("Bearer a{}", k)) continue;
        FakeReply pair =
            next_pair("", state->app, state->handed_out[static_cast<size_t>(Exchange::password_change)],
                      state->expires_in);
        // Has to follow next_pair: the floor then equals the new number, which leaves only the
        // access token just handed out.
        state->app_floor = state->app;
        return pair;
      }
      return refusal();
    });
  });
  fake.on("POST", "/v1/auth/signin").handle([state](const RecordedRequest& request) {
    return state->answer_when_let_go(Exchange::sign_in, [&] {
      const std::string address = address_of(request.body);
      std::string& handed_out = state->handed_out[static_cast<size_t>(Exchange::sign_in)];
      // Lifts the mark a sign-out left, without which the new tokens would be refused. The
      // password is not looked at, so no sign-in gets a 401 here.
      state->ended.erase(address == kFirstAccount ? "" : address);
      if (address.empty() || address == kFirstAccount) {
        FakeReply pair = next_pair("", state->app, handed_out, state->expires_in);
        state->app_floor = state->app;
        return pair;
      }
      // An address seen for the first time enters the map at 0, so its first pair is numbered 1; a
      // repeated sign-in counts on and retires the token before it.
      return next_pair(address, state->others[address], handed_out, state->expires_in);
    });
  });
  fake.on("POST", "/v1/auth/signout").handle([state](const RecordedRequest& request) {
    return state->answer_when_let_go(Exchange::sign_out, [&] {
      const auto sent = [&](const std::string& token) {
        return request.body == fmt::format(R"({{"refreshToken":"{}"}})", token);
      };
      // Optional because the first account is the empty string, which must stay distinct from a
      // token that matches no account.
      std::optional<std::string> account;
      if (sent(fmt::format("r{}", state->app))) account = "";
      for (const auto& [address, counter] : state->others)
        if (sent(fmt::format("{}:r{}", address, counter))) account = address;
      // A sign-out leaves the counter as it is, so the same token sent again still finds its
      // account; insert then reports it as already ended, and the repeat is refused.
      if (!account || !state->ended.insert(*account).second) return refusal();
      return json(R"({"data":null})");
    });
  });
  // Here the refresh token travels as the bearer, not in the body. The app service's sign-outs and
  // password changes do not touch this counter.
  fake.on("POST", "/auth/refresh").handle([state](const RecordedRequest& request) {
    return state->answer_when_let_go(Exchange::crm_renewal, [&] {
      if (request.headers.find("Authorization") != fmt::format("Bearer c{}", state->crm)) return refusal();
      ++state->crm;
      state->handed_out[static_cast<size_t>(Exchange::crm_renewal)] = fmt::format("c{}", state->crm);
      return json(
          fmt::format(R"({{"data":{{"token":"crm-access-{0}","refresh_token":"c{0}"}}}})", state->crm));
    });
  });
  if (reads == Reads::left_to_the_test) return;
  // Another account's reads answer as another member of the workspace, which is named after it there.
  fake.on("GET", "/v1/me").handle([](const RecordedRequest& request) {
    const auto bearer = request.headers.find("Authorization");
    const auto colon = bearer ? bearer->find(':') : std::string_view::npos;
    if (colon == std::string_view::npos)
      return json(R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme"}})");
    const std::string_view address = bearer->substr(0, colon).substr(std::string_view("Bearer ").size());
    return json(
        fmt::format(R"({{"data":{{"workspace_id":5,"member_id":7,"workspace_name":"{}"}}}})", address));
  });
  fake.on("GET", "/users/me").reply(200, R"({"data":{"user":{"id":42,"tenant_id":7,"email":"ann@x.test"}}})");
}

RotatingSessions::~RotatingSessions() {
  // Without this a held handler would wait for a let_go that can no longer come. The destructor
  // does not wait for the handlers to finish.
  std::lock_guard lock(state_->mutex);
  for (bool& held : state_->held) held = false;
  state_->changed.notify_all();
}

std::string RotatingSessions::app_token() const {
  std::lock_guard lock(state_->mutex);
  return fmt::format("r{}", state_->app);
}

std::string RotatingSessions::app_token(const std::string& address) const {
  if (address == kFirstAccount) return app_token();
  std::lock_guard lock(state_->mutex);
  auto it = state_->others.find(address);
  // An address that has not signed in reads as "r0", a token no exchange hands out for it.
  return fmt::format("{}:r{}", address, it == state_->others.end() ? 0 : it->second);
}

std::string RotatingSessions::handed_out(Exchange exchange) const {
  std::lock_guard lock(state_->mutex);
  // Kept per kind, so it can lag behind app_token(): after a renewal to "r1" and a password change
  // to "r2", the renewal's entry is still "r1". It stays empty for sign_out.
  return state_->handed_out[static_cast<size_t>(exchange)];
}

std::string RotatingSessions::crm_token() const {
  std::lock_guard lock(state_->mutex);
  return fmt::format("c{}", state_->crm);
}

bool RotatingSessions::app_session_live(const std::string& address) const {
  std::lock_guard lock(state_->mutex);
  return !state_->ended.contains(address == kFirstAccount ? "" : address);
}

int RotatingSessions::issued(Exchange exchange) const {
  std::lock_guard lock(state_->mutex);
  return state_->issued[static_cast<size_t>(exchange)];
}

int RotatingSessions::refused(Exchange exchange) const {
  std::lock_guard lock(state_->mutex);
  return state_->refused[static_cast<size_t>(exchange)];
}

void RotatingSessions::hand_out_spent_access_tokens() {
  std::lock_guard lock(state_->mutex);
  // No longer than the margin a program renews ahead of an access token's end.
  state_->expires_in = 300;
}

void RotatingSessions::hold(Exchange exchange, Decided decided) {
  std::lock_guard lock(state_->mutex);
  state_->held[static_cast<size_t>(exchange)] = true;
  // Read as an exchange arrives, so it has no effect on those already waiting.
  state_->decided[static_cast<size_t>(exchange)] = decided;
}

void RotatingSessions::let_go(Exchange exchange, Order order) {
  std::lock_guard lock(state_->mutex);
  // Set under one lock with the order, so a woken exchange cannot see the hold lifted and still
  // follow the earlier order.
  state_->held[static_cast<size_t>(exchange)] = false;
  state_->order[static_cast<size_t>(exchange)] = order;
  state_->changed.notify_all();
}

void RotatingSessions::fail_with(Exchange exchange, int status) {
  std::lock_guard lock(state_->mutex);
  state_->failing[static_cast<size_t>(exchange)] = status;
}

int RotatingSessions::held_now(Exchange exchange) const {
  std::lock_guard lock(state_->mutex);
  // Zero once let go, even while the queued exchanges are still being answered one by one.
  return state_->held[static_cast<size_t>(exchange)] ? state_->waiting[static_cast<size_t>(exchange)] : 0;
}

bool RotatingSessions::wait_until_held(Exchange exchange) const {
  const auto i = static_cast<size_t>(exchange);
  std::unique_lock lock(state_->mutex);
  // Woken by the notification each arrival sends; false if none is held after 90 seconds.
  return state_->changed.wait_for(lock, std::chrono::seconds(90),
                                  [&] { return state_->held[i] && state_->waiting[i] > 0; });
}

::testing::AssertionResult next_start_is_signed_in() {
  const auto run = run_program(VANTREL_BINARY_DIR "/vantrel-invoke", "get_state");
  // Compares the start of the output, so signedIn has to be the answer's first field.
  if (run.exit_code == 0 && run.out.starts_with(R"({"signedIn":true,)")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the next start is not signed in (exit " << run.exit_code << "): " << run.out << run.err;
}

}  // namespace vantrel::testing
