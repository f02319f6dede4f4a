#pragma once

// Reading a shared Google sheet straight from Google, without the platform: the pasted link checked
// and taken apart, the export address, an anonymous client that follows redirects only within
// Google's domains, the size cap, and Google's refusals as sentences a user can act on. The
// workspace's workbook import builds on these.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/http_client.hpp"
#include "net/url_parts.hpp"

namespace vantrel::features::files {

inline constexpr std::uint64_t kGoogleSheetMaxBytes = 20'971'520;
inline constexpr std::chrono::milliseconds kGoogleTimeLimit{30'000};
inline constexpr int kGoogleMaxRedirects = 4;
inline constexpr std::string_view kSheetTooBig =
    "That sheet is too big to read here — export the tab you need as a smaller                  CSV and upload "
    "that instead.";

struct GoogleSheetLink {
  std::string id;                  // never empty
  std::optional<std::string> gid;  // the tab, verbatim; never empty when present
  bool published = false;          // a sheet published to the web ("/spreadsheets/d/e/...")
};

Result<GoogleSheetLink> parse_google_sheet_link(std::string_view link);

// The export address on Google's documents host: the whole workbook as XLSX, or one tab as CSV with
// its gid when the link has one.
std::string google_sheet_export_url(const GoogleSheetLink& link, bool whole_workbook);

// A client of its own for one exchange with Google: no cookies, no headers of the application's.
std::unique_ptr<net::HttpClient> google_http_client();

// Whether a redirect to `target` is followed, given how many addresses this exchange has requested so
// far (the first included): https only, Google's domain and its subdomains or a subdomain of its
// user-content domain, and at most four redirects.
bool google_redirect_policy(const net::UrlParts& target, std::size_t requested);

// "No sheet at that link — check the URL." for 404, the sharing advice for any other status.
std::string google_sheet_refusal(std::uint16_t status);

// True when the body, leading white space aside, begins with "<!doctype html" or "<html" in any case.
bool looks_like_html(std::string_view body);

// One GET through `client` under the link policy, Google's redirect rule, 30 seconds and the 20 MiB
// cap: the final answer (a redirect that was not followed comes back as it is), or the sentence for
// no answer, a broken body or a body over the cap (`too_big`).
Result<net::Response> fetch_from_google(net::Transport& client, std::string_view url,
                                        std::string_view too_big = kSheetTooBig);

// One tab of the linked sheet as CSV text (invalid UTF-8 replaced), or a sentence.
Result<std::string> download_google_sheet(std::string_view link);

}  // namespace vantrel::features::files
