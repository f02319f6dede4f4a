/*
 * Keeps a per-thread pointer to the rules in force and judges peer addresses by a rule.
 */
#include "net/connection_rules.hpp"

#include <utility>

#include "net/addresses.hpp"

namespace vantrel::net {
namespace {
thread_local const ConnectionRules* current = nullptr;
}  // namespace

ScopedConnectionRules::ScopedConnectionRules(ConnectionRules rules) : rules_(std::move(rules)), previous_(current) {
  current = &rules_;
}

ScopedConnectionRules::~ScopedConnectionRules() {
  // Scopes nest: each must end on its own thread, in reverse order of creation.
  current = previous_;
}

const ConnectionRules* current_connection_rules() {
  return current;
}

bool peer_allowed(PeerRule rule, const sockaddr* address) {
  if (rule == PeerRule::any || !is_non_public_peer(address)) return true;
  return rule == PeerRule::public_or_loopback && is_loopback_peer(address);
}

}  // namespace vantrel::net
