#pragma once

// Fetching an address from outside on the interface's behalf (a document's text, an image preview, a
// spreadsheet link): the one policy every such fetch goes through. https only; no private, loopback or
// link-local target, by literal address or by what the name resolves to; every redirect target checked
// again before it is followed; one time limit over the whole exchange; the body capped as it arrives,
// so no more than the cap is ever held.
//
// The single loosening: when the app-service address is itself on loopback (a local platform, as in
// tests), http and loopback targets are allowed too.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"
#include "net/url_parts.hpp"

namespace vantrel::net {

struct OutsideFetchPolicy {
  // From the first connection until the last byte of the last answer, redirects included.
  std::chrono::milliseconds time_limit{30'000};
  std::uint64_t max_body_bytes = 0;
  int max_redirects = 4;
  // The configured app-service base address; a loopback one allows http and loopback targets.
  std::string app_service_base;
  // A further rule for redirect targets (a host allow-list); unset follows every target the policy allows.
  std::function<bool(const UrlParts&)> follow_redirect;
};

enum class OutsideFetchErrorKind {
  refused,    // the address, or a redirect's target, breaks the policy
  transport,  // no complete answer: DNS, connection, TLS, time limit, a broken body
  too_large,  // the body went over the cap
};

struct OutsideFetchError {
  OutsideFetchErrorKind kind = OutsideFetchErrorKind::transport;
  std::string detail;
  // The failing answer's status and headers had arrived: the body broke off rather than no answer came.
  bool answer_started = false;
};

// The final answer (a redirect the policy or the caller's rule would not follow is returned as it
// is, for the caller's status check), or why there is none.
std::expected<Response, OutsideFetchError> fetch_outside(Transport& transport, std::string_view url,
                                                         const OutsideFetchPolicy& policy);

// "localhost", a name under ".localhost", 127.x.y.z or ::1.
bool is_loopback_host(std::string_view host);

// True when the app-service base address is itself on loopback (a local platform): the one case in which
// http and loopback targets are allowed for outside fetches and signed upload addresses.
bool is_local_platform(std::string_view app_service_base);

// True for loopback, private, link-local, unspecified and other non-public addresses (IPv4 or IPv6
// literal text); false for anything else, host names included.
bool is_non_public_address(std::string_view address);

}  // namespace vantrel::net
