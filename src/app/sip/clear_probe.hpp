#pragma once

// Asks a SIP service that the TLS transport could not reach whether it answers in the clear over
// UDP: one OPTIONS request that carries nothing of the account (no user, no credentials), sent
// only to tell the user why the phone does not connect. Calls and registrations never go this way.
// It runs on a thread of its own, for a bounded time, and never blocks its owner.

#include <atomic>
#include <string>
#include <thread>

namespace vantrel::sip {

class ClearProbe {
 public:
  // Starts asking `host` (a name or an IPv4 address) at `port` at once.
  ClearProbe(std::string host, int port);
  // Waits for the probe's thread, which ends within a few seconds.
  ~ClearProbe();
  ClearProbe(const ClearProbe&) = delete;
  ClearProbe& operator=(const ClearProbe&) = delete;

  enum class Outcome { asking, answered, silent };
  Outcome outcome() const { return outcome_.load(); }

 private:
  std::atomic<Outcome> outcome_{Outcome::asking};
  std::thread thread_;
};

}  // namespace vantrel::sip
