#pragma once

// A display of the test's own in front of the X server: every connection to it is passed on to the
// display DISPLAY names, byte for byte, both ways. What the server sends a program can be kept back
// on the way, as a busy machine keeps a program from reading what has reached it: the program has it
// only once it asks the server something.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vantrel::testing {

class XRelay {
 public:
  XRelay();
  ~XRelay();
  XRelay(const XRelay&) = delete;
  XRelay& operator=(const XRelay&) = delete;

  // Empty when no relay could be set up; otherwise its display (":N"), for DISPLAY.
  const std::string& display() const;

  // From now on, what the server sends to the connections the process `pid` has open keeps back.
  void hold(pid_t pid);
  // How many bytes are kept back for the process `pid`.
  size_t kept(pid_t pid) const;
  // From now on a held connection gets what was kept back, and all after it, once its program asks
  // the server anything (at once for one that asked since it was held).
  void release_when_asked();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vantrel::testing
