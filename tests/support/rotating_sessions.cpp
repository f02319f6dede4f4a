#include "support/rotating_sessions.hpp"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "support/invoke_process.hpp"

namespace vantrel::testing {

struct RotatingSessions::State {
  std::mutex mutex;  // guards everything here
  std::condition_variable changed;
  int app = 0;  // the current app-service token is "r{app}"
  // The account of each app-service pair handed out, "r{n}" and "a{n}" at [n].
  std::vector<std::string> accounts{kFirstAccount};
  int crm = 0;  // the current CRM token is "c{crm}"
  bool held[4] = {};
  int waiting[4] = {};
  // Held exchanges are answered in the order they came: a retired token sent after the one that
  // renewed is refused, as on the platform.
  int arrived[4] = {};
  int answered[4] = {};
  int issued[4] = {};
  int refused[4] = {};

  // Waits while `exchange` is held, then answers with `answer` (called with the lock held).
  template <class F>
  FakeReply answer_when_let_go(Exchange exchange, F answer) {
    const auto i = static_cast<size_t>(exchange);
    std::unique_lock lock(mutex);
    const int turn = arrived[i]++;
    ++waiting[i];
    changed.notify_all();
    changed.wait(lock, [&] { return !held[i] && answered[i] == turn; });
    --waiting[i];
    ++answered[i];
    changed.notify_all();
    FakeReply reply = answer();
    ++(reply.status == 401 ? refused : issued)[i];
    return reply;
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

// The next app-service pair, of `account`, the token before it retired.
FakeReply next_app_pair(int& app, std::vector<std::string>& accounts, std::string account) {
  ++app;
  accounts.push_back(std::move(account));
  return json(fmt::format(R"({{"accessToken":"a{0}","refreshToken":"r{0}","expiresIn":3600}})", app));
}

// The app service's answer to GET /v1/me for `account`.
std::string app_me(const std::string& account) {
  if (account == RotatingSessions::kFirstAccount)
    return R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme"}})";
  return fmt::format(R"({{"data":{{"workspace_id":5,"member_id":7,"workspace_name":"{}"}}}})", account);
}

}  // namespace

RotatingSessions::RotatingSessions(FakePlatform& fake, Reads reads) : state_(std::make_shared<State>()) {
  auto state = state_;
  fake.on("POST", "/v1/auth/refresh").handle([state](const RecordedRequest& request) {
    return state->answer_when_let_go(Exchange::app_renewal, [&] {
      const bool current = request.body == fmt::format(R"({{"refreshToken":"r{}"}})", state->app);
      return current ? next_app_pair(state->app, state->accounts, state->accounts.back()) : refusal();
    });
  });
  fake.on("POST", "/v1/auth/signin").handle([state](const RecordedRequest& request) {
    return state->answer_when_let_go(Exchange::sign_in, [&] {
      const auto body = json::parse(request.body);
      if (!body || !body->is_object() || !body->contains("email") || !(*body)["email"].is_string())
        return refusal();
      return next_app_pair(state->app, state->accounts, (*body)["email"].get<std::string>());
    });
  });
  fake.on("POST", "/v1/me/password").handle([state](const RecordedRequest& request) {
    return state->answer_when_let_go(Exchange::password_change, [&] {
      const bool current = request.headers.find("Authorization") == fmt::format("Bearer a{}", state->app);
      return current ? next_app_pair(state->app, state->accounts, state->accounts.back()) : refusal();
    });
  });
  fake.on("POST", "/auth/refresh").handle([state](const RecordedRequest& request) {
    return state->answer_when_let_go(Exchange::crm_renewal, [&] {
      if (request.headers.find("Authorization") != fmt::format("Bearer c{}", state->crm)) return refusal();
      ++state->crm;
      return json(
          fmt::format(R"({{"data":{{"token":"crm-access-{0}","refresh_token":"c{0}"}}}})", state->crm));
    });
  });
  if (reads == Reads::left_to_the_test) return;
  fake.on("GET", "/v1/me").handle([state](const RecordedRequest& request) {
    std::string account = kFirstAccount;
    {
      std::lock_guard lock(state->mutex);
      for (size_t n = 0; n < state->accounts.size(); ++n)
        if (request.headers.find("Authorization") == fmt::format("Bearer a{}", n))
          account = state->accounts[n];
    }
    return json(app_me(account));
  });
  fake.on("GET", "/users/me").reply(200, R"({"data":{"user":{"id":42,"tenant_id":7,"email":"ann@x.test"}}})");
}

RotatingSessions::~RotatingSessions() {
  std::lock_guard lock(state_->mutex);
  for (bool& held : state_->held) held = false;
  state_->changed.notify_all();
}

std::string RotatingSessions::app_token() const {
  std::lock_guard lock(state_->mutex);
  return fmt::format("r{}", state_->app);
}

std::string RotatingSessions::app_account() const {
  std::lock_guard lock(state_->mutex);
  return state_->accounts.back();
}

std::string RotatingSessions::crm_token() const {
  std::lock_guard lock(state_->mutex);
  return fmt::format("c{}", state_->crm);
}

int RotatingSessions::issued(Exchange exchange) const {
  std::lock_guard lock(state_->mutex);
  return state_->issued[static_cast<size_t>(exchange)];
}

int RotatingSessions::refused(Exchange exchange) const {
  std::lock_guard lock(state_->mutex);
  return state_->refused[static_cast<size_t>(exchange)];
}

void RotatingSessions::hold(Exchange exchange) {
  std::lock_guard lock(state_->mutex);
  state_->held[static_cast<size_t>(exchange)] = true;
}

void RotatingSessions::let_go(Exchange exchange) {
  std::lock_guard lock(state_->mutex);
  state_->held[static_cast<size_t>(exchange)] = false;
  state_->changed.notify_all();
}

bool RotatingSessions::wait_until_held(Exchange exchange) const {
  const auto i = static_cast<size_t>(exchange);
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::seconds(90),
                                  [&] { return state_->held[i] && state_->waiting[i] > 0; });
}

::testing::AssertionResult next_start_is_signed_in() {
  const auto run = run_program(VANTREL_BINARY_DIR "/vantrel-invoke", "get_state");
  if (run.exit_code == 0 && run.out.starts_with(R"({"signedIn":true,)")) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "the next start is not signed in (exit " << run.exit_code << "): " << run.out << run.err;
}

}  // namespace vantrel::testing
