#pragma once

// The platform's two sessions as it renews them, on a FakePlatform: every renewal hands out the next
// refresh token and retires the one it was sent ("r0", "r1", … for the app service; "c0", "c1", … for
// the CRM), and any token but the current one is refused with 401. A password change hands out the next
// app-service pair the same way. An exchange can be held before it is answered, until the test lets it
// go; the platform retires the old token as it answers, whether or not anyone is left to read it.
// Held exchanges of one kind are answered in the order they came, so a token sent after the one that
// renewed it is refused, as on the platform. An exchange may also be decided as it arrives and only its
// answer held: the platform has rotated the token while the program still waits for the new one.
// Besides the first account ("r{n}" and "a{n}"), a sign-in as another address begins that account's
// session, whose tokens carry its address ("v@x.io:r{n}"), and renews and is read as its own: the app
// service's GET /v1/me answers the first account as member 6 of workspace 5, "Acme", and another as
// member 7 of the workspace, named there after its address. A sign-out ends the session whose current
// refresh token it is sent (none is renewed or changed after it, until that account signs in again) and
// is refused any other.
//
//   RotatingSessions platform(fake);
//   platform.hold(RotatingSessions::Exchange::app_renewal);
//   ... a program renews, and the test ends it while held ...
//   platform.let_go(RotatingSessions::Exchange::app_renewal);

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/fake_platform.hpp"

namespace vantrel::testing {

class RotatingSessions {
 public:
  enum class Exchange { app_renewal, crm_renewal, password_change, sign_in, sign_out };

  // The address of the account whose tokens are "r{n}".
  static constexpr const char* kFirstAccount = "u@x.io";

  // When a held exchange is decided: as it is let go, or as it arrives, with only its answer held.
  enum class Decided { when_let_go, on_arrival };

  // The order held exchanges are answered in once let go: as they came, or the latest first.
  enum class Order { as_they_came, latest_first };

  // Whether it answers the reads of the signed-in user (GET /v1/me and /users/me) too, or leaves them
  // to the answers the test registered.
  enum class Reads { answered, left_to_the_test };

  // Takes over the routes of renewals, the password change, the sign-in and, unless told not to, the
  // signed-in user's reads.
  explicit RotatingSessions(FakePlatform& fake, Reads reads = Reads::answered);
  // Lets every held exchange go.
  ~RotatingSessions();
  RotatingSessions(const RotatingSessions&) = delete;
  RotatingSessions& operator=(const RotatingSessions&) = delete;

  // The refresh token the platform takes now: "r{n}" and "c{n}"; for another account, "{address}:r{n}".
  std::string app_token() const;
  std::string app_token(const std::string& address) const;
  // The refresh token the last exchange of this kind handed out; empty before one did.
  std::string handed_out(Exchange exchange) const;
  std::string crm_token() const;
  // Whether the account's app-service session is still good at the platform: no sign-out ended it.
  bool app_session_live(const std::string& address = kFirstAccount) const;

  // How many exchanges of this kind were answered with a new token, and how many were refused.
  int issued(Exchange exchange) const;
  int refused(Exchange exchange) const;

  // From now on the access tokens handed out are spent as they arrive: every request renews first.
  void hand_out_spent_access_tokens();

  // From now on every exchange of this kind waits before it is answered, until let go.
  void hold(Exchange exchange, Decided decided = Decided::when_let_go);
  // Answers the held ones and every later one at once.
  void let_go(Exchange exchange, Order order = Order::as_they_came);
  // From now on every exchange of this kind is answered `status` (a 503: the platform cannot serve it)
  // and decides nothing, until told 0: then they are decided again.
  void fail_with(Exchange exchange, int status);

  // Whether an exchange of this kind arrived and waits now; waits for one within the bound of wait.hpp.
  bool wait_until_held(Exchange exchange) const;
  // How many exchanges of this kind arrived and wait now.
  int held_now(Exchange exchange) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The next start, made by the runner on the data folder the environment names: success when it is
// signed in, which it is only once the platform took the refresh token it found there.
::testing::AssertionResult next_start_is_signed_in();

}  // namespace vantrel::testing
