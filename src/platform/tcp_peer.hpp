#pragma once

// What can be learned of the other end of a TCP connection without sending anything on it. A peer's
// close shows at this end only as the end of what it sends, which a peer that merely shut its sending
// side sends too; the two part in the peer's own socket, which the kernel lists when the peer is on
// this machine (as `ss` reads it), and otherwise only once TCP's keep-alive finds the peer silent.

#include <chrono>

namespace vantrel::platform {

// Whether `fd` is a TCP socket.
bool is_tcp_socket(int fd);

enum class TcpPeer {
  unseen,  // not on this machine, or in a network this process's table of sockets does not show
  reads,   // its socket is open and still takes what comes (it may have shut its own sending side)
  gone,    // on this machine, and its socket is closed, shut for reading, or no longer there
};

// Looks the peer of the TCP connection `fd` up in the kernel's table of sockets (sock_diag), by the
// connection's addresses the other way round. Only a table that lists `fd`'s own socket tells of its
// peer: a socket made in another network namespace is unseen. A peer that cannot be found counts as
// gone only at an address that is surely this machine's (loopback, or this end's own).
TcpPeer look_up_tcp_peer(int fd);

// How soon TCP gives up on a peer that answers nothing: keep-alive probes after `quiet`, then every
// `interval`, the peer gone after `probes` unanswered ones; bytes unacknowledged for as long as that
// takes in all end the connection too (keep-alive sends no probe while bytes are on their way).
struct SilentPeerBound {
  std::chrono::seconds quiet;
  std::chrono::seconds interval;
  int probes;
};

// Turns TCP's keep-alive on for the connection `fd` within `bound`, so that a peer that vanished
// without a word shows as an error on the socket (ETIMEDOUT). A time the socket already has that is
// shorter (its giver's, or the system's) is kept. False when the system refused.
bool bound_silent_peer(int fd, const SilentPeerBound& bound);

}  // namespace vantrel::platform
