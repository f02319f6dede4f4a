#pragma once

// Fetching an address from outside on the interface's behalf (a document's text, an image preview, a
// spreadsheet link): the one policy every such fetch goes through. https only; no private, loopback or
// link-local target, by literal address and by the address the connection actually reaches; every
// redirect target checked again before it is followed; one time limit over the whole exchange; the
// body capped as it arrives, so no more than the cap is ever held.
//
// The single loosening: when the app-service address is itself on loopback (a local platform, as in
// tests), loopback targets are allowed too, over http as well. Private addresses stay refused.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <optional>
#include <vector>

#include "net/addresses.hpp"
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
  // The answer's status and headers when they had arrived (a body over the cap, a body broken off).
  std::optional<ResponseHead> head;
};

// The final answer (a redirect the policy or the caller's rule would not follow is returned as it
// is, for the caller's status check), or why there is none. Through a caller's transport only the
// addresses written in the URLs are judged; the overload below also judges the connected address.
std::expected<Response, OutsideFetchError> fetch_outside(Transport& transport, std::string_view url,
                                                         const OutsideFetchPolicy& policy);

// The same through a client of its own, made for this one fetch: it connects only to the addresses the
// policy allows (public ones; loopback too for a local platform).
std::expected<Response, OutsideFetchError> fetch_outside(std::string_view url, const OutsideFetchPolicy& policy);

namespace testing {
// What the fetch's own client is made with, and a shorter time limit, for tests that serve the
// outside world on loopback (a certificate to trust, host names resolved to 127.0.0.1).
struct OutsideFetchSeams {
  HttpClientOptions client;
  // curl's "host:port:address" form.
  std::vector<std::string> resolve;
  std::optional<std::chrono::milliseconds> time_limit;
};
void set_outside_fetch_seams(OutsideFetchSeams seams);
void reset_outside_fetch_seams();
}  // namespace testing

// "localhost", a name under ".localhost", 127.x.y.z or ::1.
bool is_loopback_host(std::string_view host);

// True when the app-service base address is itself on loopback (a local platform): the one case in which
// http and loopback targets are allowed for outside fetches and signed upload addresses.
bool is_local_platform(std::string_view app_service_base);

}  // namespace vantrel::net
