/*
 * Sorts IPv4 and IPv6 addresses into public, non-public and loopback by their bytes in network
 * order. The text functions parse literals with inet_pton, IPv4 first; the peer functions take the
 * bytes from a socket address. Both use the same range tests, so a literal and a connection are
 * judged alike.
 */
#include "net/addresses.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <string>

namespace vantrel::net {
namespace {

using V4 = std::array<unsigned char, 4>;

// The masks keep the prefix bits of the second octet. For 172, 20 & 0xF0 is 16 and matches, while
// 32 & 0xF0 is 32 and does not, which leaves 16 to 31.
bool non_public_v4(const V4& a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 100 && (a[1] & 0xC0) == 64) ||
         (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 192 && a[1] == 0 && a[2] == 0) || (a[0] == 198 && (a[1] & 0xFE) == 18) || a[0] >= 224;
}

// IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible forms carry an IPv4 address.
bool embedded_v4(const unsigned char* a, V4& out) {
  static constexpr unsigned char kZero[16] = {};
  const bool mapped = std::memcmp(a, kZero, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF;
  // The last condition leaves out :: and ::1, which are IPv6 addresses in their own right.
  const bool compatible = std::memcmp(a, kZero, 12) == 0 && !(a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] <= 1);
  if (!mapped && !compatible) return false;
  out = {a[12], a[13], a[14], a[15]};
  return true;
}

bool non_public_v6(const unsigned char* a) {
  static constexpr unsigned char kZero[16] = {};
  if (std::memcmp(a, kZero, 15) == 0 && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
  if (V4 v4; embedded_v4(a, v4)) return non_public_v4(v4);
  if ((a[0] & 0xFE) == 0xFC) return true;                 // unique local fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;  // link-local fe80::/10
  if (a[0] == 0xFF) return true;                           // multicast
  return false;
}

bool loopback_v6(const unsigned char* a) {
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(a, kLoopback, 16) == 0) return true;
  V4 v4;
  return embedded_v4(a, v4) && v4[0] == 127;
}

}  // namespace

bool is_non_public_address(std::string_view address) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(address);
  V4 v4;
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return non_public_v4(v4);
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) return non_public_v6(v6);
  return false;
}

bool is_loopback_address(std::string_view address) {
  const std::string text(address);
  V4 v4;
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) return loopback_v6(v6);
  return false;
}

bool is_non_public_peer(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    V4 v4;
    // sin_addr is already in network order, so the first octet lands in v4[0] without a swap.
    std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return non_public_v4(v4);
  }
  if (address->sa_family == AF_INET6)
    return non_public_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  return true;
}

bool is_loopback_peer(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    V4 v4;
    std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return v4[0] == 127;
  }
  if (address->sa_family == AF_INET6) return loopback_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr);
  // Another family is non-public and not loopback, so peer_allowed lets it through only under
  // PeerRule::any.
  return false;
}

}  // namespace vantrel::net
