#pragma once

// The platform's two sessions as it renews them, on a FakePlatform: every renewal hands out the next
// refresh token and retires the one it was sent ("r0", "r1", … for the app service; "c0", "c1", … for
// the CRM), and any token but the current one is refused with 401. A password change hands out the next
// app-service pair the same way. An exchange can be held before it is answered, until the test lets it
// go; the platform retires the old token as it answers, whether or not anyone is left to read it.
// Held exchanges of one kind are answered in the order they came, so a token sent after the one that
// renewed it is refused, as on the platform.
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
  enum class Exchange { app_renewal, crm_renewal, password_change, sign_in };

  // Whether it answers the reads of the signed-in user (GET /v1/me and /users/me) too, or leaves them
  // to the answers the test registered.
  enum class Reads { answered, left_to_the_test };

  // Takes over the routes of renewals, the password change, the sign-in and, unless told not to, the
  // signed-in user's reads: the app service's (GET /v1/me) answers as the account of the bearer, the
  // first account (kFirstAccount, member 6 of workspace 5, "Acme") for a bearer it did not hand out;
  // any other account is member 7 of the workspace named after it.
  explicit RotatingSessions(FakePlatform& fake, Reads reads = Reads::answered);
  // Lets every held exchange go.
  ~RotatingSessions();
  RotatingSessions(const RotatingSessions&) = delete;
  RotatingSessions& operator=(const RotatingSessions&) = delete;

  static constexpr const char* kFirstAccount = "ann@x.test";

  // The refresh token the platform takes now: "r{n}" and "c{n}".
  std::string app_token() const;
  std::string crm_token() const;
  // The account of the app-service session now: kFirstAccount until a sign-in names another.
  std::string app_account() const;

  // How many exchanges of this kind were answered with a new token, and how many were refused.
  int issued(Exchange exchange) const;
  int refused(Exchange exchange) const;

  // From now on every exchange of this kind waits before it is answered, until let go.
  void hold(Exchange exchange);
  // Answers the held ones and every later one at once.
  void let_go(Exchange exchange);
  // Whether an exchange of this kind arrived and waits now; waits for one within the bound of wait.hpp.
  bool wait_until_held(Exchange exchange) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The next start, made by the runner on the data folder the environment names: success when it is
// signed in, which it is only once the platform took the refresh token it found there.
::testing::AssertionResult next_start_is_signed_in();

}  // namespace vantrel::testing
