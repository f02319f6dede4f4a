#pragma once

// A pseudo-terminal of the test's own: its master end, which nobody reads unless the test means to,
// and the terminal end a program under test is given.

#include <fcntl.h>
#include <stdlib.h>

#include "platform/unique_fd.hpp"

namespace vantrel::testing {

struct PseudoTerminal {
  platform::UniqueFd master;
  platform::UniqueFd terminal;

  explicit operator bool() const { return master && terminal; }
};

// Both ends, close-on-exec and nobody's controlling terminal yet; empty where the system refused one.
inline PseudoTerminal open_pseudo_terminal() {
  PseudoTerminal pty;
  pty.master = platform::UniqueFd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.master || ::grantpt(pty.master.get()) != 0 || ::unlockpt(pty.master.get()) != 0) return {};
  pty.terminal = platform::UniqueFd(::open(::ptsname(pty.master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  return pty;
}

}  // namespace vantrel::testing
