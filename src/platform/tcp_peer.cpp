#include "platform/tcp_peer.hpp"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/unique_fd.hpp"

namespace vantrel::platform {
namespace {

// The states a peer that still reads may be in: it has not shut its sending side, or has (its end
// on its way, or acknowledged).
bool still_connected(std::uint8_t state) {
  return state == TCP_ESTABLISHED || state == TCP_FIN_WAIT1 || state == TCP_FIN_WAIT2;
}

// One end of a connection as the kernel's table names it.
struct End {
  std::uint16_t port = 0;  // network order
  std::uint32_t address[4] = {};
};

End end_of(const sockaddr_storage& address) {
  End end;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    end.port = in.sin_port;
    end.address[0] = in.sin_addr.s_addr;
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    end.port = in6.sin6_port;
    std::memcpy(end.address, &in6.sin6_addr, sizeof end.address);
  }
  return end;
}

// An IPv4 address held as IPv6 (::ffff:a.b.c.d, a dual-stack socket's) in its IPv4 form, as the table
// lists an IPv4 socket's: only its first word.
End plain(End end, int family) {
  const bool mapped =
      family == AF_INET6 && end.address[0] == 0 && end.address[1] == 0 && end.address[2] == htonl(0xffff);
  if (family == AF_INET || mapped) {
    end.address[0] = mapped ? end.address[3] : end.address[0];
    std::fill(std::begin(end.address) + 1, std::end(end.address), 0U);
  }
  return end;
}

bool same_end(const End& a, int a_family, const End& b, int b_family) {
  const End left = plain(a, a_family), right = plain(b, b_family);
  return left.port == right.port &&
         std::equal(std::begin(left.address), std::end(left.address), std::begin(right.address));
}

// A socket the kernel's table lists.
struct Listed {
  std::uint8_t state = 0;
  std::uint32_t inode = 0;    // 0: no process holds it any more (closed, left to finish on its own)
  std::uint8_t shutdown = 0;  // RCV_SHUTDOWN (1) once it was shut for reading
};

// The socket of `family` whose own end is `local` and whose peer is `remote`, asked of the table on
// the sock_diag socket `diag`; nothing when none is there (the kernel answers a look-up that finds no
// connection with a listening socket at `local`, which is not it).
std::optional<Listed> look_up(int diag, int family, const End& local, const End& remote) {
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } asked{};
  asked.header.nlmsg_len = sizeof asked;
  asked.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  asked.header.nlmsg_flags = NLM_F_REQUEST;
  asked.request.sdiag_family = static_cast<std::uint8_t>(family);
  asked.request.sdiag_protocol = IPPROTO_TCP;
  asked.request.idiag_ext = 1U << (INET_DIAG_SHUTDOWN - 1);
  asked.request.idiag_states = ~0U;
  asked.request.id.idiag_sport = local.port;
  asked.request.id.idiag_dport = remote.port;
  std::memcpy(asked.request.id.idiag_src, local.address, sizeof local.address);
  std::memcpy(asked.request.id.idiag_dst, remote.address, sizeof remote.address);
  asked.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  asked.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag, &asked, sizeof asked, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof asked))
    return std::nullopt;

  // The kernel answers before the request's send returns; nothing is waited for.
  alignas(nlmsghdr) char answer[4096];
  const ssize_t size = ::recv(diag, answer, sizeof answer, MSG_DONTWAIT);
  if (size <= 0) return std::nullopt;
  const auto* message = reinterpret_cast<const nlmsghdr*>(answer);
  int left = static_cast<int>(size);
  if (!NLMSG_OK(message, left) || message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
      message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return std::nullopt;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
  End found_local, found_remote;
  found_local.port = found->id.idiag_sport;
  found_remote.port = found->id.idiag_dport;
  std::memcpy(found_local.address, found->id.idiag_src, sizeof found_local.address);
  std::memcpy(found_remote.address, found->id.idiag_dst, sizeof found_remote.address);
  // A dual-stack socket's IPv4 peer is found as the IPv4 socket it is.
  if (!same_end(found_local, found->idiag_family, local, family) ||
      !same_end(found_remote, found->idiag_family, remote, family))
    return std::nullopt;

  Listed listed{.state = found->idiag_state, .inode = found->idiag_inode};
  int attributes_left = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
  for (auto* attribute = reinterpret_cast<const rtattr*>(found + 1); RTA_OK(attribute, attributes_left);
       attribute = RTA_NEXT(attribute, attributes_left)) {
    if (attribute->rta_type == INET_DIAG_SHUTDOWN && RTA_PAYLOAD(attribute) >= 1)
      listed.shutdown = *static_cast<const std::uint8_t*>(RTA_DATA(attribute));
  }
  return listed;
}

// The options of KeepAliveSettings, in its order.
struct Option {
  int level;
  int name;
};
constexpr std::array<Option, 5> kKeepAliveOptions{{{SOL_SOCKET, SO_KEEPALIVE},
                                                   {IPPROTO_TCP, TCP_KEEPIDLE},
                                                   {IPPROTO_TCP, TCP_KEEPINTVL},
                                                   {IPPROTO_TCP, TCP_KEEPCNT},
                                                   {IPPROTO_TCP, TCP_USER_TIMEOUT}}};

// Sets each option of `fd` whose value in `wanted` differs from `now`; false at the first the system
// refused, the ones before it left set.
bool set_keep_alive(int fd, const KeepAliveSettings& now, const KeepAliveSettings& wanted) {
  for (std::size_t i = 0; i < kKeepAliveOptions.size(); ++i) {
    if (wanted[i] != now[i] && ::setsockopt(fd, kKeepAliveOptions[i].level, kKeepAliveOptions[i].name,
                                            &wanted[i], sizeof wanted[i]) != 0)
      return false;
  }
  return true;
}

// A time the socket has that is positive and no longer than `bound`, else `bound`.
int at_most(int has, int bound) {
  return has > 0 && has <= bound ? has : bound;
}

}  // namespace

bool is_tcp_socket(int fd) {
  int protocol = 0;
  socklen_t size = sizeof protocol;
  return ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) == 0 && protocol == IPPROTO_TCP;
}

TcpPeer look_up_tcp_peer(int fd) {
  sockaddr_storage own{}, peer{};
  socklen_t own_size = sizeof own, peer_size = sizeof peer;
  struct stat socket_file {};
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
      (own.ss_family != AF_INET && own.ss_family != AF_INET6) || ::fstat(fd, &socket_file) != 0)
    return TcpPeer::unseen;
  const UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag) return TcpPeer::unseen;
  const End own_end = end_of(own), peer_end = end_of(peer);
  // The table is this socket's own network's only if it lists this very socket.
  const auto itself = look_up(diag.get(), own.ss_family, own_end, peer_end);
  if (!itself || itself->inode != socket_file.st_ino) return TcpPeer::unseen;
  // Behind a port redirect or a DNAT (a container's published port), the peer's socket has other
  // addresses than this end's the other way round, or is in a network of its own, whatever address
  // this end reached it by: a peer not listed there is unseen, never gone.
  const auto other = look_up(diag.get(), own.ss_family, peer_end, own_end);
  if (!other) return TcpPeer::unseen;
  constexpr std::uint8_t kShutForReading = 1;
  if (!still_connected(other->state) || other->inode == 0 || (other->shutdown & kShutForReading) != 0)
    return TcpPeer::gone;
  return TcpPeer::reads;
}

std::optional<KeepAliveSettings> keep_alive_of(int fd) {
  KeepAliveSettings now{};
  for (std::size_t i = 0; i < kKeepAliveOptions.size(); ++i) {
    socklen_t size = sizeof now[i];
    if (::getsockopt(fd, kKeepAliveOptions[i].level, kKeepAliveOptions[i].name, &now[i], &size) != 0)
      return std::nullopt;
  }
  return now;
}

std::optional<KeepAliveChange> bound_silent_peer(int fd, const SilentPeerBound& bound) {
  const auto found = keep_alive_of(fd);
  if (!found) return std::nullopt;
  KeepAliveChange change{.found = *found, .set = *found};
  auto& [on, quiet, interval, probes, unacknowledged] = change.set;
  on = 1;
  quiet = at_most(quiet, static_cast<int>(bound.quiet.count()));
  interval = at_most(interval, static_cast<int>(bound.interval.count()));
  probes = at_most(probes, bound.probes);
  // Keep-alive sends no probe while bytes are on their way: bytes unacknowledged for as long end the
  // connection too (set so, the system also ends a keep-alive that went unanswered that long).
  unacknowledged = at_most(unacknowledged, (quiet + interval * probes) * 1000);
  if (set_keep_alive(fd, change.found, change.set)) return change;
  (void)put_back_keep_alive(fd, change);
  return std::nullopt;
}

bool put_back_keep_alive(int fd, const KeepAliveChange& change) {
  const auto now = keep_alive_of(fd);
  if (!now) return false;
  // A setting someone else changed since is theirs now.
  KeepAliveSettings back = *now;
  for (std::size_t i = 0; i < back.size(); ++i)
    if (back[i] == change.set[i]) back[i] = change.found[i];
  return set_keep_alive(fd, *now, back);
}

}  // namespace vantrel::platform
