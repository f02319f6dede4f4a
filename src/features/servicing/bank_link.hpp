#pragma once

// Linking a bank in the user's browser: the page a one-shot loopback listener serves, the wait for the
// browser's hand-back, and the platform's bank-connection routes. The accounting area's bank commands
// get a link token, open the listener, make the state with bank_link_state(), open the browser at
// "http://127.0.0.1:{port}/", run wait_for_bank_link on a thread of their own (it blocks for up to ten
// minutes) and then exchange the public token through plaid_connection_request.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/hand_back.hpp"
#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::servicing {

// The result of one wait. When `completed` is false the four link fields are empty; when it is true
// `error` is.
struct BankLinkOutcome {
  std::string public_token;
  std::string institution_id;
  std::string institution_name;
  std::string account_id;
  std::string error;
  bool completed = false;
};

inline constexpr std::chrono::seconds kBankLinkWait{600};

// 32 lower-case hex digits from the system's secure random source.
std::string bank_link_state();

// Serves the bank-link page at "/" and waits for "/plaid-done" with this state, until the deadline of
// 600 seconds on `now` (the steady clock unless a test passes its own). Page loads, other paths, wrong
// states and requests whose Host is not this listener never end the wait. Closes the listener on
// return. Blocking.
BankLinkOutcome wait_for_bank_link(std::unique_ptr<api::HandBackListener> listener, std::string link_token,
                                   std::string state, api::SteadyNow now = {});

// The first value of `key` in a form-encoded query: names compared undecoded, "+" read as a space,
// a value that is not UTF-8 once decoded skipped; empty when none.
std::string query_param(std::string_view query, std::string_view key);

// One request to a bank-connection route ("v1/accounting/plaid-connections..."). The answer's `data`
// member, or the answer.
Result<Json> plaid_connection_request(shell::App& app, api::Method method, const Route& route,
                                      std::optional<Json> body = std::nullopt);

}  // namespace vantrel::features::servicing
