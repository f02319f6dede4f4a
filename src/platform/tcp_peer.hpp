#pragma once

// What can be learned of the other end of a TCP connection without sending anything on it. A peer's
// close shows at this end only as the end of what it sends, which a peer that merely shut its sending
// side sends too; the two part in the peer's own socket, which the kernel lists when the peer is on
// this machine (as `ss` reads it), and otherwise only once TCP's keep-alive finds the peer silent.

#include <array>
#include <chrono>
#include <optional>

namespace vantrel::platform {

// Whether `fd` is a TCP socket.
bool is_tcp_socket(int fd);

enum class TcpPeer {
  unseen,  // not listed: elsewhere, in another network, or behind a redirect that changed its addresses
  reads,   // its socket is open and still takes what comes (it may have shut its own sending side)
  gone,    // its socket is listed closed, shut for reading, no longer connected, or held by no process
};

// Looks the peer of the TCP connection `fd` up in the kernel's table of sockets (sock_diag), by the
// connection's addresses the other way round. Only a table that lists `fd`'s own socket tells of its
// peer: a socket made in another network namespace is unseen. A peer the table does not list at those
// addresses is unseen too, whatever its address: a port redirect or a DNAT gives its socket others.
TcpPeer look_up_tcp_peer(int fd);

// How soon TCP gives up on a peer that answers nothing: keep-alive probes after `quiet`, then every
// `interval`, the peer gone after `probes` unanswered ones; bytes unacknowledged for as long as that
// takes in all end the connection too (keep-alive sends no probe while bytes are on their way).
struct SilentPeerBound {
  std::chrono::seconds quiet;
  std::chrono::seconds interval;
  int probes;
};

// The settings of a TCP socket that bound_silent_peer may change, as getsockopt reads them:
// SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT and TCP_USER_TIMEOUT, in that order.
using KeepAliveSettings = std::array<int, 5>;

// The keep-alive settings of the TCP socket `fd` now; nothing when the system does not answer.
std::optional<KeepAliveSettings> keep_alive_of(int fd);

// What bound_silent_peer found on a socket, and what it left there.
struct KeepAliveChange {
  KeepAliveSettings found{};
  KeepAliveSettings set{};
};

// Turns TCP's keep-alive on for the connection `fd` within `bound`, so that a peer that vanished
// without a word shows as an error on the socket (ETIMEDOUT). A time the socket already has that is
// shorter (its giver's, or the system's) is kept. What it changed, to be put back once it is not
// needed (the socket may be lent, and its owner go on with it); nothing when the system refused, and
// then the socket is as it was.
std::optional<KeepAliveChange> bound_silent_peer(int fd, const SilentPeerBound& bound);

// Puts each setting of `fd` that `change` made back as it was found, unless something else changed it
// since. False when the system refused one.
bool put_back_keep_alive(int fd, const KeepAliveChange& change);

}  // namespace vantrel::platform
