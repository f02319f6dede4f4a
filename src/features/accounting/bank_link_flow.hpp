#pragma once

// One bank-link flow: a loopback listener, a fresh state, the local page opened in the user's browser,
// and the wait for its hand-back on a thread of its own. The payout-method and bank-connection
// commands run it once they hold a link token.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "api/hand_back.hpp"
#include "core/result.hpp"
#include "features/servicing/servicing.hpp"

namespace vantrel::features::accounting {

// What a test replaces: where the state's bytes come from and the clock of the wait. The browser is
// reached through the shell's URL opener, which tests replace there.
struct BankLinkSeams {
  std::function<void(unsigned char* bytes, std::size_t count)> random;  // the system's secure source
  api::SteadyNow now;                                                    // the steady clock
};
void set_bank_link_seams(BankLinkSeams seams);

// 16 bytes of the random source as 32 lower-case hex digits.
std::string bank_link_state();

// Runs the flow with this link token; fails with the listener's, the opener's or the wait's sentence.
Result<servicing::BankLinkOutcome> run_bank_link(const std::string& link_token);

}  // namespace vantrel::features::accounting
