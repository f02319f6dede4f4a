#pragma once

// What kind of network address a target is: public, or loopback, private, link-local and the other
// ranges that never belong to a server on the internet.

#include <string_view>

struct sockaddr;

namespace vantrel::net {

// True for loopback, private, link-local, unspecified and other non-public addresses (IPv4 or IPv6
// literal text); false for anything else, host names included.
bool is_non_public_address(std::string_view address);
// True for 127.0.0.0/8 and ::1 (literal text, IPv4-mapped forms included); false for names.
bool is_loopback_address(std::string_view address);

// The same two questions of a socket address (IPv4 or IPv6; any other family counts as non-public).
bool is_non_public_peer(const sockaddr* address);
bool is_loopback_peer(const sockaddr* address);

}  // namespace vantrel::net
