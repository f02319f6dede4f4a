#include "net/outside_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "net/connection_rules.hpp"
#include "net/url_parts.hpp"

namespace vantrel::net {

namespace {

using Clock = std::chrono::steady_clock;

std::unexpected<OutsideFetchError> refused(std::string detail) {
  return std::unexpected(OutsideFetchError{OutsideFetchErrorKind::refused, std::move(detail), std::nullopt});
}

// What the address itself says. A name's addresses are judged where it counts, on the connection the
// client opens (HttpClientOptions::peers), so a name that answers differently later is caught too.
std::optional<std::string> target_refusal(const UrlParts& parts, bool local) {
  if (parts.host.empty()) return "the address has no host";
  const bool loopback_allowed = local && is_loopback_host(parts.host);
  if (parts.scheme != "https" && !(loopback_allowed && parts.scheme == "http")) {
    return "only https addresses are fetched";
  }
  if (loopback_allowed) return std::nullopt;
  if (parts.host == "localhost" || parts.host.ends_with(".localhost") || is_non_public_address(parts.host)) {
    return "a private or loopback address is not fetched";
  }
  return std::nullopt;
}

// Guards the test seams.
std::mutex seams_mutex;
testing::OutsideFetchSeams& current_seams() {
  static testing::OutsideFetchSeams seams;
  return seams;
}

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
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool is_loopback_host(std::string_view name) {
  const std::string host(name);
  return host == "localhost" || host.ends_with(".localhost") || is_loopback_address(host);
}

bool is_local_platform(std::string_view app_service_base) {
  if (app_service_base.empty()) return false;
  auto parts = parse_url(app_service_base);
  return parts && is_loopback_host(parts->host);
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
    if (left.count() <= 0)
      return std::unexpected(OutsideFetchError{OutsideFetchErrorKind::transport, "timed out", std::nullopt});
    Request request;
    request.method = Method::get;
    request.url = current;
    request.timeout = left;

    Response answer;
    bool head_seen = false;
    bool over_cap = false;
    StreamHandlers handlers;
    // A declared length over the cap is refused before any byte of the body is read; one within it
    // sizes the buffer once. A compressed answer states its compressed length, so only the cap on
    // the decoded bytes below holds it.
    handlers.on_head = [&](const ResponseHead& head) {
      answer.status = head.status;
      answer.headers = head.headers;
      head_seen = true;
      if (auto declared = decoded_length(head.headers)) {
        if (*declared > policy.max_body_bytes) {
          over_cap = true;
          return false;
        }
        // Not a failure yet when refused: the bytes may still fit as they come.
        (void)answer.body.reserve(static_cast<std::size_t>(*declared));
      }
      return true;
    };
    // The cap is checked before a chunk is appended, so no more than the cap is ever held.
    handlers.on_chunk = [&](std::string_view chunk) {
      if (answer.body.size() + chunk.size() > policy.max_body_bytes) {
        over_cap = true;
        return false;
      }
      // The client turns a refused allocation into its sentence.
      if (!answer.body.append(chunk)) throw std::bad_alloc();
      return true;
    };
    auto head = transport.send_streaming(request, handlers);
    const std::optional<ResponseHead> status =
        head_seen ? std::optional<ResponseHead>(ResponseHead{answer.status, answer.headers}) : std::nullopt;
    if (over_cap) {
      return std::unexpected(
          OutsideFetchError{OutsideFetchErrorKind::too_large, "the answer is over the size cap", status});
    }
    if (!head) return std::unexpected(OutsideFetchError{OutsideFetchErrorKind::transport, head.error().detail, status});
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

std::expected<Response, OutsideFetchError> fetch_outside(std::string_view url, const OutsideFetchPolicy& policy) {
  testing::OutsideFetchSeams seams;
  {
    std::lock_guard lock(seams_mutex);
    seams = current_seams();
  }
  OutsideFetchPolicy effective = policy;
  if (seams.time_limit) effective.time_limit = *seams.time_limit;
  HttpClient client(seams.client);
  ScopedConnectionRules rules(ConnectionRules{
      is_local_platform(policy.app_service_base) ? PeerRule::public_or_loopback : PeerRule::public_only, seams.resolve});
  return fetch_outside(client, url, effective);
}

namespace testing {
void set_outside_fetch_seams(OutsideFetchSeams seams) {
  std::lock_guard lock(seams_mutex);
  current_seams() = std::move(seams);
}
void reset_outside_fetch_seams() {
  set_outside_fetch_seams({});
}
}  // namespace testing

}  // namespace vantrel::net
