#include "net/outside_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace vantrel::net {

namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<OutsideFetchError> refused(std::string detail) {
  return std::unexpected(OutsideFetchError{OutsideFetchErrorKind::refused, std::move(detail)});
}

bool non_public_v4(const std::array<unsigned char, 4>& a) {
  return a[0] == 0 || a[0] == 10 || a[0] == 127 || (a[0] == 100 && (a[1] & 0xC0) == 64) ||
         (a[0] == 169 && a[1] == 254) || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 192 && a[1] == 0 && a[2] == 0) || (a[0] == 198 && (a[1] & 0xFE) == 18) || a[0] >= 224;
}

bool non_public_v6(const unsigned char* a) {
  static constexpr unsigned char kZero[16] = {};
  if (std::memcmp(a, kZero, 15) == 0 && (a[15] == 0 || a[15] == 1)) return true;  // :: and ::1
  // IPv4-mapped (::ffff:a.b.c.d) and IPv4-compatible forms carry an IPv4 address.
  if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF) return non_public_v4({a[12], a[13], a[14], a[15]});
  if (std::memcmp(a, kZero, 12) == 0) return non_public_v4({a[12], a[13], a[14], a[15]});
  if ((a[0] & 0xFE) == 0xFC) return true;                 // unique local fc00::/7
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return true;  // link-local fe80::/10
  if (a[0] == 0xFF) return true;                           // multicast
  return false;
}

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

// A name is judged by every address it resolves to: one non-public address refuses it. The connection
// resolves the name again, so a name that changes its answer in between is not caught here; literal
// addresses and ordinary names are.
std::optional<std::string> target_refusal(const UrlParts& parts, bool local) {
  if (parts.scheme != "https" && !(local && parts.scheme == "http")) {
    return "only https addresses are fetched";
  }
  if (parts.host.empty()) return "the address has no host";
  if (local) return std::nullopt;
  if (parts.host == "localhost" || parts.host.ends_with(".localhost") || is_non_public_address(parts.host)) {
    return "a private or loopback address is not fetched";
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (getaddrinfo(parts.host.c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr) return std::nullopt;
  std::unique_ptr<addrinfo, AddrInfoDeleter> found(raw);
  for (const addrinfo* info = found.get(); info != nullptr; info = info->ai_next) {
    if (info->ai_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(info->ai_addr);
      std::array<unsigned char, 4> bytes;
      std::memcpy(bytes.data(), &in->sin_addr, 4);
      if (non_public_v4(bytes)) return "the name resolves to a private or loopback address";
    } else if (info->ai_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(info->ai_addr);
      if (non_public_v6(in6->sin6_addr.s6_addr)) return "the name resolves to a private or loopback address";
    }
  }
  return std::nullopt;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The redirect's target made absolute against the address that answered.
std::optional<std::string> redirect_target(const std::string& from, std::string_view location) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const std::string relative(location);
  if (curl_url_set(handle.get(), CURLUPART_URL, relative.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// The Content-Length of an answer when it is one plain decimal number.
std::optional<std::uint64_t> declared_length(const Headers& headers) {
  auto value = headers.find("Content-Length");
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool is_loopback_host(std::string_view name) {
  const std::string host(name);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) return v4[0] == 127;
  unsigned char v6[16];
  if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
    static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(v6, kLoopback, 16) == 0;
  }
  return false;
}

bool is_local_platform(std::string_view app_service_base) {
  if (app_service_base.empty()) return false;
  auto parts = parse_url(app_service_base);
  return parts && is_loopback_host(parts->host);
}

bool is_non_public_address(std::string_view address) {
  const std::string text(address);
  std::array<unsigned char, 4> v4;
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return non_public_v4(v4);
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) return non_public_v6(v6);
  return false;
}

std::expected<Response, OutsideFetchError> fetch_outside(Transport& transport, std::string_view url,
                                                         const OutsideFetchPolicy& policy) {
  const bool local = is_local_platform(policy.app_service_base);
  const auto deadline = Clock::now() + policy.time_limit;
  std::string current(url);
  for (int redirects = 0;; ++redirects) {
    auto parts = parse_url(current);
    if (!parts) return refused(parts.error().message);
    if (auto why = target_refusal(*parts, local)) return refused(*why);

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(OutsideFetchError{OutsideFetchErrorKind::transport, "timed out"});
    Request request;
    request.method = Method::get;
    request.url = current;
    request.timeout = left;

    Response answer;
    bool over_cap = false;
    StreamHandlers handlers;
    // A declared length over the cap is refused before any byte of the body is read; one within it
    // sizes the buffer once.
    handlers.on_head = [&](const ResponseHead& head) {
      answer.status = head.status;
      answer.headers = head.headers;
      if (auto declared = declared_length(head.headers)) {
        if (*declared > policy.max_body_bytes) {
          over_cap = true;
          return false;
        }
        answer.body.reserve(static_cast<std::size_t>(*declared));
      }
      return true;
    };
    // The cap is checked before a chunk is appended, so no more than the cap is ever held.
    handlers.on_chunk = [&](std::string_view chunk) {
      if (answer.body.size() + chunk.size() > policy.max_body_bytes) {
        over_cap = true;
        return false;
      }
      answer.body.append(chunk);
      return true;
    };
    auto head = transport.send_streaming(request, handlers);
    if (over_cap) {
      return std::unexpected(OutsideFetchError{OutsideFetchErrorKind::too_large, "the answer is over the size cap"});
    }
    if (!head) {
      return std::unexpected(
          OutsideFetchError{OutsideFetchErrorKind::transport, head.error().detail, head.error().answer_started});
    }
    answer.status = head->status;
    answer.headers = head->headers;

    if (!is_redirect(answer.status)) return answer;
    auto location = answer.headers.find("Location");
    if (!location || redirects >= policy.max_redirects) return answer;
    auto target = redirect_target(current, *location);
    if (!target) return answer;
    auto target_parts = parse_url(*target);
    if (!target_parts || target_parts->host.empty()) return answer;
    if (policy.follow_redirect && !policy.follow_redirect(*target_parts)) return answer;
    // A target the policy refuses ends the exchange as a refusal, not as an answer to follow.
    if (auto why = target_refusal(*target_parts, local)) return refused(*why);
    current = std::move(*target);
  }
}

}  // namespace vantrel::net
