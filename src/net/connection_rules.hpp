#pragma once

// Rules for the connections an HTTP client opens on this thread while a ScopedConnectionRules lives:
// which peer addresses it may connect to, judged on the address actually connected (after name
// resolution, so a name that answers differently between a check and the connection cannot slip
// through), and fixed name answers for tests that serve named hosts on loopback.
//
// They travel with the thread rather than the client because a transfer runs start to end on the
// thread that asked for it; a fetch that needs them makes its own client and sets them around its
// requests, so no connection opened under other rules is reused under these.

#include <string>
#include <vector>

struct sockaddr;

namespace vantrel::net {

enum class PeerRule {
  any,
  public_only,         // no loopback, private, link-local or otherwise non-public address
  public_or_loopback,  // the same, but loopback allowed (a platform that runs on this machine)
};

struct ConnectionRules {
  PeerRule peers = PeerRule::any;
  // curl's "host:port:address" form.
  std::vector<std::string> resolve;
};

class ScopedConnectionRules {
 public:
  explicit ScopedConnectionRules(ConnectionRules rules);
  ~ScopedConnectionRules();
  ScopedConnectionRules(const ScopedConnectionRules&) = delete;
  ScopedConnectionRules& operator=(const ScopedConnectionRules&) = delete;

 private:
  ConnectionRules rules_;
  const ConnectionRules* previous_;
};

// The rules in force on this thread; null when none are.
const ConnectionRules* current_connection_rules();
bool peer_allowed(PeerRule rule, const sockaddr* address);

}  // namespace vantrel::net
