#include "features/messaging/outside_fetches.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>

#include "context/endpoints.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "net/outside_fetch.hpp"
#include "net/url_parts.hpp"

namespace vantrel::features::messaging {
namespace {

using net::is_success;

using net::OutsideFetchErrorKind;

constexpr std::uint64_t kExtractedTextCap = 8'388'608;
constexpr std::uint64_t kImageCap = 5'242'880;
constexpr std::chrono::seconds kFetchTimeLimit{30};
// At most four URLs, the link itself included, before a redirect that is still followed.
constexpr int kDocumentRedirects = 4;
constexpr int kImageRedirects = 10;

constexpr std::string_view kImageUnreachable = "Could not reach that image.";

bool ends_with_label(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The link policy's own refusal applied to a parsed link: https, no credentials, a document host.
std::optional<std::string> document_link_refusal(const net::UrlParts& parts) {
  if (parts.scheme != "https") return std::string("Extracted text is only read over https.");
  if (parts.has_credentials) return std::string("That link carries credentials, so it is not one of ours.");
  if (parts.host.empty()) return std::string("That link has no host in it.");
  const std::string host = ascii_lower(parts.host);
  if (!is_document_text_host(host)) return fmt::format("{} is not where document text is stored.", host);
  return std::nullopt;
}

// Every redirect target passes the same check as the link itself; one that does not is not followed,
// and its redirect answer is what the caller reports.
bool document_text_redirect_rule(const net::UrlParts& target) {
  return !document_link_refusal(target).has_value();
}

net::OutsideFetchPolicy policy(std::uint64_t cap, int redirects) {
  net::OutsideFetchPolicy p;
  p.time_limit = kFetchTimeLimit;
  p.max_body_bytes = cap;
  p.max_redirects = redirects;
  p.app_service_base = context::app_api_base_url().value_or("");
  return p;
}

std::string document_status_sentence(int status) {
  if (status == 401 || status == 403) return "The document store refused the read — the link may have expired.";
  if (status == 404) return "There is no extracted text at that link yet.";
  return fmt::format("The document store answered {}.", status);
}

// The type of an image answer: "image/png" when the header is absent or holds a byte a header value
// cannot; otherwise the value up to its first ";", as sent.
std::string image_content_type(const net::Headers& headers) {
  const auto value = headers.find("Content-Type");
  if (!value) return "image/png";
  for (unsigned char c : *value)
    if ((c < 32 || c > 126) && c != '\t') return "image/png";
  return std::string(value->substr(0, value->find(';')));
}

// The checks an image answer's head must pass, or their sentence.
std::optional<std::string> image_head_refusal(const net::ResponseHead& head) {
  if (!is_success(head.status)) return std::string("That image URL did not answer.");
  const std::string type = image_content_type(head.headers);
  if (type.empty() || !type.starts_with("image/")) return std::string("That URL is not an image.");
  return std::nullopt;
}

bool is_redirect(const net::Response& answer) {
  const int s = answer.status;
  return (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && answer.headers.contains("Location");
}

}  // namespace

bool is_document_text_host(std::string_view host) {
  return host == "storage.googleapis.com" || ends_with_label(host, "storage.googleapis.com") ||
         host == "drive.google.com" || host == "storage.cloud.google.com" ||
         ends_with_label(host, "googleusercontent.com");
}

std::optional<std::string> check_extracted_text_url(std::string_view link) {
  auto parts = net::parse_url(text::trim_white_space(link));
  if (!parts) return std::string("That link is not a URL.");
  return document_link_refusal(*parts);
}

Result<std::string> fetch_extracted_text(std::string url) {
  if (auto refusal = check_extracted_text_url(url)) return fail(std::move(*refusal));
  auto rules = policy(kExtractedTextCap, kDocumentRedirects);
  rules.follow_redirect = document_text_redirect_rule;
  auto answer = net::fetch_outside(text::trim_white_space(url), rules);
  if (!answer) {
    const auto& error = answer.error();
    // An answer whose head came is judged by its status first, as if its body had been read whole.
    if (error.head && !is_success(error.head->status)) return fail(document_status_sentence(error.head->status));
    if (error.kind == OutsideFetchErrorKind::too_large) return fail("That extraction is too large to open here.");
    if (error.head) return fail(fmt::format("Could not read the document store's answer: {}", error.detail));
    return fail(fmt::format("Could not reach the document store: {}", error.detail));
  }
  if (!is_success(answer->status)) return fail(document_status_sentence(answer->status));
  return text::utf8_lossy(answer->body);
}

Result<std::string> fetch_image_preview(std::string url) {
  if (!url.starts_with("https://")) return fail("Only https images can be previewed.");
  auto answer = net::fetch_outside(url, policy(kImageCap, kImageRedirects));
  if (!answer) {
    const auto& error = answer.error();
    if (!error.head) return fail(std::string(kImageUnreachable));
    if (auto refusal = image_head_refusal(*error.head)) return fail(std::move(*refusal));
    if (error.kind == OutsideFetchErrorKind::too_large) return fail("That image is over 5MB.");
    return fail("Could not read that image.");
  }
  // A redirect still asked for after the tenth is no image reached.
  if (is_redirect(*answer)) return fail(std::string(kImageUnreachable));
  if (auto refusal = image_head_refusal(net::ResponseHead{answer->status, answer->headers}))
    return fail(std::move(*refusal));
  return fmt::format("data:{};base64,{}", image_content_type(answer->headers), encode_base64(answer->body));
}

}  // namespace vantrel::features::messaging
