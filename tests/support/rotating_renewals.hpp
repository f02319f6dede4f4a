#pragma once

// The platform's renewal of a session as it rotates the refresh token: only the current token is
// renewed, and a renewal retires the token it was sent the moment it reaches the platform, handing out
// the next ("{prefix}1", "{prefix}2", ...). Any other token is refused with 401. The answer of the
// first renewal can be held until the test lets it go.
//
//   RotatingRenewals renewals(fake, RotatingRenewals::Session::app, "r0");
//   renewals.hold_first();
//   ... a renewal reaches the platform and waits; renewals.release() lets it answer ...
//   EXPECT_EQ(renewals.current(), "r1");

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "support/fake_platform.hpp"
#include "support/wait.hpp"

namespace vantrel::testing {

class RotatingRenewals {
 public:
  enum class Session {
    app,  // POST /v1/auth/refresh, the token in the body's refreshToken
    crm,  // POST /auth/refresh, the token as the bearer
  };

  RotatingRenewals(FakePlatform& fake, Session session, std::string first)
      : state_(std::make_shared<State>()) {
    state_->current = first;
    state_->prefix = first.substr(0, first.find_last_not_of("0123456789") + 1);
    const bool crm = session == Session::crm;
    fake.on("POST", crm ? "/auth/refresh" : "/v1/auth/refresh")
        .handle([state = state_, crm](const RecordedRequest& r) { return answer(*state, crm, r); });
  }

  // The first renewal's answer waits until release().
  void hold_first() { state_->hold_first = true; }
  void release() { state_->released = true; }

  std::string current() const {
    std::lock_guard lock(state_->mutex);
    return state_->current;
  }
  int issued() const {
    std::lock_guard lock(state_->mutex);
    return state_->issued;
  }
  int refused() const {
    std::lock_guard lock(state_->mutex);
    return state_->refused;
  }

 private:
  // Shared with the fake's threads, which may still be answering when the test ends.
  struct State {
    mutable std::mutex mutex;  // guards current, issued and refused
    std::string current;
    std::string prefix;
    int issued = 0;
    int refused = 0;
    std::atomic<bool> hold_first{false};
    std::atomic<bool> released{false};
  };

  static std::string sent_token(bool crm, const RecordedRequest& r) {
    if (crm) {
      const std::string bearer(r.headers.find("Authorization").value_or(""));
      return bearer.starts_with("Bearer ") ? bearer.substr(7) : bearer;
    }
    const std::string key = "\"refreshToken\":\"";
    const auto at = r.body.find(key);
    if (at == std::string::npos) return {};
    const auto from = at + key.size();
    return r.body.substr(from, r.body.find('"', from) - from);
  }

  static FakeReply answer(State& state, bool crm, const RecordedRequest& r) {
    FakeReply reply;
    std::string next;
    bool held = false;
    {
      std::lock_guard lock(state.mutex);
      if (sent_token(crm, r) != state.current) {
        ++state.refused;
        reply.status = 401;
        reply.body = R"({"error":{"message":"That session has ended."}})";
        return reply;
      }
      held = state.issued == 0 && state.hold_first;
      next = state.prefix + std::to_string(++state.issued);
      state.current = next;
    }
    if (held) wait_until([&] { return state.released.load(); });
    reply.body = crm ? R"({"data":{"token":"jwt","refresh_token":")" + next + "\"}}"
                     : R"({"accessToken":"a","refreshToken":")" + next + R"(","expiresIn":3600})";
    return reply;
  }

  std::shared_ptr<State> state_;
};

}  // namespace vantrel::testing
