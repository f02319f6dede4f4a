/*
 * Sends a SIP OPTIONS request over UDP from a worker thread and turns whatever comes back into one
 * of two outcomes. The constructor starts the thread, which runs the lookup, the sending and the
 * waiting, then stores its result in the atomic the owner polls. A failed lookup or socket error
 * ends as silent, just like a missing reply.
 */
#include "app/sip/clear_probe.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/unique_fd.hpp"

namespace vantrel::sip {
namespace {

// How long a service has to answer, and how often the request goes out meanwhile (UDP may drop it).
constexpr auto kAnswerWait = std::chrono::milliseconds(2500);
constexpr auto kResend = std::chrono::milliseconds(500);

std::string token() {
  // Only has to differ from other requests' values; unfilled bytes would still do.
  unsigned char bytes[9] = {};
  ::getrandom(bytes, sizeof bytes, 0);
  std::string text;
  // Two digits per byte keep leading zeros (7 gives "07"), so a token has 18 characters.
  for (unsigned char b : bytes) text += fmt::format("{:02x}", b);
  return text;
}

bool answers(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
    return false;
  const platform::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Connecting a UDP socket sends nothing: it fixes the peer, so other senders' datagrams are
  // dropped, and makes the kernel pick the local address read below for Via.
  const bool connected = socket.get() >= 0 && ::connect(socket.get(), found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  if (!connected) return false;
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &size);
  char local_ip[INET_ADDRSTRLEN] = "0.0.0.0";
  ::inet_ntop(AF_INET, &local.sin_addr, local_ip, sizeof local_ip);
  // Built once, so each resend carries the same branch and Call-ID and counts as a retransmission.
  const std::string request = fmt::format(
      "OPTIONS sip:{0} SIP/2.0\r\n"
      "Via: SIP/2.0/UDP {1}:{2};branch=z9hG4bK{3};rport\r\n"
      "Max-Forwards: 70\r\n"
      "From: <sip:anonymous@anonymous.invalid>;tag={4}\r\n"
      "To: <sip:{0}>\r\n"
      "Call-ID: {5}\r\n"
      "CSeq: 1 OPTIONS\r\n"
      "Content-Length: 0\r\n\r\n",
      host, local_ip, ntohs(local.sin_port), token(), token(), token());
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // A refusal (ICMP port unreachable) shows as an error on the next send or receive.
    if (::send(socket.get(), request.data(), request.size(), 0) < 0) return false;
    // Sends fall at about 0, 500, 1000 ms and so on; the last window is cut at the deadline.
    const auto until = std::min(deadline, now + kResend);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{socket.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char reply[2048];
      const ssize_t n = ::recv(socket.get(), reply, sizeof reply, 0);
      if (n < 0) return false;
      // Any status will do, even a 404; other datagrams are ignored and the wait goes on.
      if (std::string_view(reply, static_cast<size_t>(n)).starts_with("SIP/2.0 ")) return true;
    }
  }
}

}  // namespace

// The thread uses outcome_ through this, so outcome_ must stay declared before thread_.
ClearProbe::ClearProbe(std::string host, int port)
    : thread_([this, host = std::move(host), port] {
        outcome_ = answers(host, port) ? Outcome::answered : Outcome::silent;
      }) {}

ClearProbe::~ClearProbe() {
  thread_.join();
}

}  // namespace vantrel::sip
