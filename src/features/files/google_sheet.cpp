/*
 * Turns a pasted Google Sheets link into the text of one tab. The link is parsed into an id, an
 * optional tab and a published flag, from which a fresh https export address is built, so the
 * pasted address itself is never requested. The fetch goes through a client made for the purpose,
 * with redirects held to Google's domains, and returns whatever status arrives. The download then
 * rejects bad statuses and HTML pages before it hands the text back. Host names and certificates
 * come from the shared Google hosts settings.
 */
#include "features/files/google_sheet.hpp"

#include <fmt/format.h>

#include "context/endpoints.hpp"
#include "core/text.hpp"
#include "features/files/google_hosts.hpp"
#include "net/connection_rules.hpp"
#include "net/outside_fetch.hpp"

namespace vantrel::features::files {
namespace {

// The first non-empty value named exactly "gid" among the "&"-separated pieces.
std::optional<std::string> gid_in(std::string_view text) {
  // Takes one piece per pass and looks at it before testing for the end, so the last piece counts
  // too. An empty value is passed over: "gid=&gid=7" gives "7".
  while (true) {
    const auto amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      if (piece.substr(0, eq) == "gid" && eq + 1 < piece.size()) return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    text.remove_prefix(amp + 1);
  }
}

bool ends_with_subdomain_of(std::string_view host, std::string_view domain) {
  // For "google.com" (10 characters), "docs.google.com" has its dot at index 15-10-1=4 and passes;
  // "notgoogle.com" has "t" at index 2 and fails. The bare domain fails on size, so callers that
  // accept it compare it separately.
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

Result<GoogleSheetLink> parse_google_sheet_link(std::string_view pasted) {
  const std::string_view link = text::trim_white_space(pasted);
  if (link.empty()) return fail("Paste the sheet's link first.");
  std::string_view rest;
  if (link.starts_with("https://")) {
    rest = link.substr(8);
  } else if (link.starts_with("http://")) {
    // Plain http is accepted here because only the id and the gid are kept; the export address is
    // https regardless.
    rest = link.substr(7);
  } else {
    return fail("That is not a Google Sheets link.");
  }
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return fail("That link has no sheet in it.");
  const std::string docs = google_hosts().docs;
  // An exact match of everything before the slash, so a port, credentials or capitals in that part
  // are refused as well.
  if (rest.substr(0, slash) != docs) return fail(fmt::format("Only {} links are read here.", docs));
  std::string_view path = rest.substr(slash + 1);
  constexpr std::string_view kSheets = "spreadsheets/d/";
  if (!path.starts_with(kSheets)) return fail("That is a Google link, but not to a spreadsheet.");
  path.remove_prefix(kSheets.size());
  GoogleSheetLink out;
  // The "e/" must be taken off before the id is read, or the id of a published sheet would come
  // out as "e".
  if (path.starts_with("e/")) {
    out.published = true;
    path.remove_prefix(2);
  }
  // The id ends where the path segment does: a query or a fragment is not part of it.
  out.id = std::string(path.substr(0, path.find_first_of("/?#")));
  if (out.id.empty()) return fail("That link has no sheet id in it.");
  // The fragment is searched first and wins over the query when both name a tab.
  if (const auto hash = link.find('#'); hash != std::string_view::npos) out.gid = gid_in(link.substr(hash + 1));
  if (!out.gid) {
    if (const auto question = link.find('?'); question != std::string_view::npos) {
      std::string_view query = link.substr(question + 1);
      // Cut at "#" so that a fragment does not become part of the last query value.
      out.gid = gid_in(query.substr(0, query.find('#')));
    }
  }
  return out;
}

std::string google_sheet_export_url(const GoogleSheetLink& link, bool whole_workbook) {
  const std::string docs = google_hosts().docs;
  // Published sheets use a different path and parameter ("pub?output=") from shared ones
  // ("export?format="), so the flag from parsing must travel with the id.
  std::string url = link.published
                        ? fmt::format("https://{}/spreadsheets/d/e/{}/pub?output={}", docs, link.id,
                                      whole_workbook ? "xlsx" : "csv")
                        : fmt::format("https://{}/spreadsheets/d/{}/export?format={}", docs, link.id,
                                      whole_workbook ? "xlsx" : "csv");
  // Without a gid the parameter is left out and the choice of tab is Google's. A whole workbook
  // ignores the gid.
  if (!whole_workbook && link.gid) url += "&gid=" + *link.gid;
  return url;
}

std::unique_ptr<net::HttpClient> google_http_client() {
  net::HttpClientOptions options;
  options.ca_file = google_hosts().ca_file;
  options.max_idle_handles = 1;
  return std::make_unique<net::HttpClient>(std::move(options));
}

bool google_redirect_policy(const net::UrlParts& target, std::size_t requested) {
  if (target.host.empty() || target.scheme != "https") return false;
  // The limit is 4+1=5 addresses: a redirect is allowed after one to four requests and refused
  // after five.
  if (requested >= static_cast<std::size_t>(kGoogleMaxRedirects) + 1) return false;
  const GoogleHosts hosts = google_hosts();
  return target.host == hosts.main_domain || ends_with_subdomain_of(target.host, hosts.main_domain) ||
         ends_with_subdomain_of(target.host, hosts.user_content);
}

std::string google_sheet_refusal(std::uint16_t status) {
  if (status == 404) return "No sheet at that link — check the URL.";
  return "Google would not hand that sheet over. Set it to \"Anyone with the link\" (Share → General access), or "
         "download it and import the file.";
}

bool looks_like_html(std::string_view body) {
  const std::string_view trimmed = text::trim_white_space(body);
  return text::istarts_with(trimmed, "<!doctype html") || text::istarts_with(trimmed, "<html");
}

// Success means only that an answer arrived. Callers must check the status themselves, since a 404
// or an unfollowed redirect is returned as a value.
Result<net::Response> fetch_from_google(net::Transport& client, std::string_view url, std::string_view too_big) {
  net::OutsideFetchPolicy policy;
  policy.time_limit = kGoogleTimeLimit;
  policy.max_body_bytes = kGoogleSheetMaxBytes;
  policy.max_redirects = kGoogleMaxRedirects;
  policy.app_service_base = context::app_api_base_url().value_or("");
  // The count of redirects is the policy's own limit; the rule here decides by the target.
  policy.follow_redirect = [](const net::UrlParts& target) { return google_redirect_policy(target, 1); };
  // The connection itself is judged too, so a name that resolves to a private address is refused.
  net::ScopedConnectionRules rules(net::ConnectionRules{
      net::is_local_platform(policy.app_service_base) ? net::PeerRule::public_or_loopback : net::PeerRule::public_only,
      {}});
  auto answer = net::fetch_outside(client, url, policy);
  if (answer) return std::move(*answer);
  const auto& error = answer.error();
  switch (error.kind) {
    case net::OutsideFetchErrorKind::too_large:
      return fail(std::string(too_big));
    case net::OutsideFetchErrorKind::transport:
      if (error.head) return fail(fmt::format("Could not read Google's answer: {}", error.detail));
      break;
    case net::OutsideFetchErrorKind::refused:
      // Refusals, and transport errors without a head, share the sentence after the switch.
      break;
  }
  return fail(fmt::format("Could not reach Google: {}", error.detail));
}

Result<std::string> download_google_sheet(std::string_view link) {
  auto parsed = parse_google_sheet_link(link);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto client = google_http_client();
  auto answer = fetch_from_google(*client, google_sheet_export_url(*parsed, false));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::string text = text::utf8_lossy(answer->body);
  // Frees the raw body as soon as the text is made, so the two are not both held for the rest of
  // the function.
  answer->body = PaddedBuffer();
  if (answer->status < 200 || answer->status > 299)
    return fail(google_sheet_refusal(static_cast<std::uint16_t>(answer->status)));
  // A page sent with a good status is not CSV. Passing 200 selects the sharing advice, as any
  // status but 404 does.
  if (looks_like_html(text)) return fail(google_sheet_refusal(200));
  return text;
}

}  // namespace vantrel::features::files
