/*
 * Fetches a linked document into memory as a media type and base64 text, and separately decides
 * which links and redirects may be read for a document's extracted text. The preview fetch sets
 * its limits and connection rules first, makes one guarded GET, then turns each way it can fail
 * into a sentence for the user. The text-link check and the redirect rule both end in the same
 * host test, which reads the Google hosts in force at the time of the call.
 */
#include "features/files/document_fetch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "api/app_request.hpp"
#include "context/endpoints.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "features/files/google_hosts.hpp"
#include "net/connection_rules.hpp"
#include "net/outside_fetch.hpp"

namespace vantrel::features::files {
namespace {

constexpr std::chrono::milliseconds kDocumentTimeLimit{30'000};
constexpr int kDocumentMaxRedirects = 10;
// Counts requests with the first one included, so 5 means four redirects, whereas
// kDocumentMaxRedirects counts redirects alone.
constexpr int kTextMaxRequests = 5;
constexpr std::string_view kTooLarge = "The file is too large to preview here — open it in the CRM.";

bool is_subdomain_of(std::string_view host, std::string_view domain) {
  // The size test demands at least one character before the dot. For "storage.googleapis.com" (22
  // characters), "eu.storage.googleapis.com" passes because index 25-22-1=2 is a dot, while
  // "mystorage.googleapis.com" has "y" at index 1 and fails.
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The media type of a Content-Type value: before the first ";", trimmed; empty for a value holding
// anything but visible ASCII and tabs.
std::string media_type(std::optional<std::string_view> header) {
  if (!header) return {};
  const bool visible = std::ranges::all_of(*header, [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
  if (!visible) return {};
  return std::string(text::trim_white_space(header->substr(0, header->find(';'))));
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<DocumentBytes> fetch_document_bytes(std::string_view url) {
  if (!url.starts_with("https://")) return fail("Only https documents can be fetched.");
  net::HttpClientOptions options;
  options.ca_file = google_hosts().ca_file;
  options.max_idle_handles = 1;
  net::HttpClient client(std::move(options));
  net::OutsideFetchPolicy policy;
  policy.time_limit = kDocumentTimeLimit;
  policy.max_body_bytes = kDocumentMaxBytes;
  policy.max_redirects = kDocumentMaxRedirects;
  policy.app_service_base = context::app_api_base_url().value_or("");
  // A document link is https from end to end, also on a local platform.
  bool insecure_redirect = false;
  // The flag outlives the fetch, so the reason for a refused redirect can still be told after the
  // call returns.
  policy.follow_redirect = [&insecure_redirect](const net::UrlParts& target) {
    insecure_redirect = target.scheme != "https";
    return !insecure_redirect;
  };
  // The connection itself is judged too, so a name that resolves to a private address is refused.
  net::ScopedConnectionRules rules(net::ConnectionRules{
      net::is_local_platform(policy.app_service_base) ? net::PeerRule::public_or_loopback : net::PeerRule::public_only,
      {}});
  auto answer = net::fetch_outside(client, url, policy);
  // Has to come before the redirect test below, which would otherwise blame a refused http
  // redirect on too many redirects.
  if (insecure_redirect) return fail("The document could not be fetched: only https addresses are fetched");
  if (!answer) {
    const auto& error = answer.error();
    if (error.kind == net::OutsideFetchErrorKind::too_large) return fail(std::string(kTooLarge));
    if (error.head) return fail(fmt::format("The document could not be read: {}", error.detail));
    return fail(fmt::format("The document could not be fetched: {}", error.detail));
  }
  // A redirect status without a Location header falls through to the general status sentence.
  if (is_redirect(answer->status) && answer->headers.contains("Location"))
    return fail("The document could not be fetched: the link redirected too many times");
  if (answer->status < 200 || answer->status > 299) {
    return fail(fmt::format("The document store answered {} {} — the link may have expired; reopen the thread.",
                            answer->status, api::reason_phrase(answer->status)));
  }
  if (answer->body.empty()) return fail("The document came back empty — the link may have expired.");
  DocumentBytes out;
  out.mime = media_type(answer->headers.find("Content-Type"));
  out.base64 = encode_base64(answer->body);
  return out;
}

// The checks run from the shape of the link to its host, so the sentence names the first thing
// wrong. White space around the link is ignored.
Result<void> check_extracted_text_url(std::string_view link) {
  auto parts = net::parse_url(text::trim_white_space(link));
  if (!parts) return fail("That link is not a URL.");
  if (parts->scheme != "https") return fail("Extracted text is only read over https.");
  if (parts->has_credentials) return fail("That link carries credentials, so it is not one of ours.");
  if (parts->host.empty()) return fail("That link has no host in it.");
  std::string host = parts->host;
  // The host test compares byte for byte, so ASCII capitals are lowered first: "Drive.Google.com"
  // is accepted as "drive.google.com".
  std::ranges::transform(host, host.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (!is_document_text_host(host)) return fail(fmt::format("{} is not where document text is stored.", host));
  return {};
}

bool is_document_text_host(std::string_view host) {
  // One copy serves all the comparisons, so they see the same set of hosts even if it is replaced
  // meanwhile.
  const GoogleHosts hosts = google_hosts();
  return host == hosts.storage_api || is_subdomain_of(host, hosts.storage_api) || host == hosts.storage_download ||
         host == hosts.drive_web || is_subdomain_of(host, hosts.user_content);
}

// With four addresses requested, 4 < 5 still allows a redirect; with five it is refused.
bool document_text_redirect_rule(const net::UrlParts& target, std::size_t requested) {
  return target.scheme == "https" && !target.host.empty() && is_document_text_host(target.host) &&
         requested < static_cast<std::size_t>(kTextMaxRequests);
}

}  // namespace vantrel::features::files
