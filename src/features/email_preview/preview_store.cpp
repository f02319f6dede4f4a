/*
 * Keeps HTML previews in memory under random ids and hands one back only to the window that made
 * it. Creating, revoking and serving begin by turning a window label into a checked caller: the
 * page lookup gives the window's current address, which is split and compared with the
 * application's origin and the label rules. The map of previews is shared by window calls, scheme
 * requests and the sweeper thread, so it is touched only under `mutex_`. Expired entries are
 * removed on creation, on serving and by `purge`, which the sweeper calls periodically.
 */
#include "features/email_preview/preview_store.hpp"

#include <sys/random.h>
#include <unicode/ustring.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <vector>

#include <fmt/format.h>

#include "context/config.hpp"
#include "core/url.hpp"

namespace vantrel::features::email_preview {

namespace {

// Compared in full by `is_page_label`, not as prefixes, so a page window whose label is missing
// here is refused previews. Board windows have labels made from their ids and are checked
// separately in `preview_caller`.
constexpr std::string_view kPageLabels[] = {
    "page-home",
    "page-dashboard",
    "page-leads",
    "page-vantrel-saas-leads",
    "page-vantrel-orvane-leads",
    "page-deals",
    "page-tasks",
    "page-submissions",
    "page-offers",
    "page-merchants",
    "page-lenders",
    "page-contacts",
    "page-payments",
    "page-payment-schedules",
    "page-cash-flows",
    "page-obligations",
    "page-capital-sources",
    "page-agents",
    "page-communications",
    "page-outreach",
    "page-accounting",
    "page-ulo",
    "page-workflows",
    "page-reports",
    "page-portfolio",
    "page-files",
    "page-members",
    "page-ulo-chats",
    "page-notifications",
    "page-gallery",
    "page-board",
};

constexpr std::string_view kRequireAppWebview = "Email previews require a supported app webview";

// The parts of an address the caller check looks at. Scheme and host are taken as written.
struct AddressParts {
  // These are views into the address given to `split_address`, so that string must outlive them.
  // An absent query or fragment is nothing, while a bare "?" or "#" gives an empty one.
  std::string_view scheme;
  std::string_view host;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
  std::string_view path;
};

std::optional<AddressParts> split_address(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  AddressParts parts;
  parts.scheme = uri.substr(0, colon);
  std::string_view rest = uri.substr(colon + 1);
  // The fragment is cut off before the query is looked for, so a "?" after the "#" stays part of
  // the fragment.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A bracketed IPv6 host contains colons itself, so it is cut at the bracket: "[::1]:80" gives
    // "[::1]". Without a closing bracket, `npos + 1` wraps to 0 and the host is empty.
    if (authority.starts_with('[')) {
      parts.host = authority.substr(0, authority.find(']') + 1);
    } else {
      parts.host = authority.substr(0, authority.find(':'));
    }
  } else {
    parts.path = rest;
  }
  return parts;
}

// The application's origin has two spellings: its own scheme with its host, or http(s) with
// "<scheme>.localhost" as the host. An address in the application's own scheme is decided by its
// host alone and does not go on to the second form.
bool trusted_origin(const AddressParts& parts) {
  const auto& origin = context::built_in_config().origin;
  if (parts.scheme == origin.scheme) return parts.host == origin.host;
  if (parts.scheme == "http" || parts.scheme == "https")
    return parts.host == std::string(origin.scheme) + ".localhost";
  return false;
}

// The value of the first pair named `key`, searching from the start.
std::optional<std::string> form_value(std::string_view form, std::string_view key) {
  // Pairs are split before they are decoded, so an encoded "&" or "=" stays inside its name or
  // value. For "a=1&a=2" the key "a" gives "1"; a key without "=" gives an empty string, and a
  // missing key gives nothing.
  while (true) {
    const auto amp = form.find('&');
    const std::string_view pair = form.substr(0, amp);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      const std::string name = form_decode(pair.substr(0, eq));
      if (name == key) return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return std::nullopt;
    form.remove_prefix(amp + 1);
  }
}

// The board id as a label part: full Unicode lower-casing, then every UTF-16 code unit that is not
// a-z or 0-9 becomes "-".
std::string board_label_part(const std::string& id) {
  // ICU is called twice for each conversion: first with no buffer to learn the length, then to
  // fill one. The first call reports a buffer overflow in `status`, and ICU functions do nothing
  // when handed a failed status, hence the resets. Malformed UTF-8 becomes U+FFFD and so ends up
  // as "-".
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, id.data(), static_cast<int32_t>(id.size()), 0xFFFD, nullptr,
                       &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> utf16(static_cast<size_t>(length) + 1);
  u_strFromUTF8WithSub(utf16.data(), length + 1, &length, id.data(), static_cast<int32_t>(id.size()), 0xFFFD,
                       nullptr, &status);
  status = U_ZERO_ERROR;
  // Lower-casing can change the number of code units, so the result is measured again rather than
  // given the input's length. The extra unit in each buffer leaves room for the terminating zero.
  const int32_t lowered_length = u_strToLower(nullptr, 0, utf16.data(), length, "", &status);
  status = U_ZERO_ERROR;
  std::vector<UChar> lowered(static_cast<size_t>(lowered_length) + 1);
  u_strToLower(lowered.data(), lowered_length + 1, utf16.data(), length, "", &status);
  std::string out;
  // "Team 42" comes out as "team-42". A character outside the basic plane takes two UTF-16 units
  // and so gives two dashes.
  for (int32_t i = 0; i < lowered_length; ++i) {
    const UChar unit = lowered[static_cast<size_t>(i)];
    const bool keep = (unit >= 'a' && unit <= 'z') || (unit >= '0' && unit <= '9');
    out.push_back(keep ? static_cast<char>(unit) : '-');
  }
  return out;
}

bool is_page_label(std::string_view label) {
  if (label == "main") return true;
  for (auto page : kPageLabels)
    if (page == label) return true;
  return false;
}

// Matches exactly what `hex` makes of the 32 random bytes in `create`: 64 lower-case digits.
// Upper-case digits are refused, so an id has a single spelling.
bool is_preview_id(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // The high half goes first, so the byte 0x0A becomes "0a" and each byte takes exactly two
    // digits.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

}  // namespace

bool system_random(std::span<uint8_t> bytes) {
  size_t filled = 0;
  while (filled < bytes.size()) {
    // `getrandom` may fill less than was asked for or be interrupted by a signal, so the loop goes
    // on from `filled` until the span is full. After any other error the bytes may be partly
    // filled and must not be used.
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  return true;
}

std::string preview_url(std::string_view id) {
  // Formatted rather than joined with `+`: g++ 12 misreads the joined form at -O2 (-Warray-bounds).
  return fmt::format("{}://localhost/{}", kPreviewScheme, id);
}

Result<PreviewCaller> preview_caller(std::string_view webview_label, std::string_view window_label,
                                     const std::optional<std::string>& page_url) {
  if (!page_url) return fail("Unknown preview caller");
  const auto parts = split_address(*page_url);
  // An address that cannot be split counts as untrusted and is refused below, with the same
  // message as a wrong label or origin. Only a missing address has its own message.
  const bool trusted = parts && trusted_origin(*parts);
  const PreviewCaller caller{std::string(webview_label), std::string(window_label)};
  if (is_page_label(webview_label)) {
    if (window_label == webview_label && trusted) return caller;
    return fail(std::string(kRequireAppWebview));
  }
  // A board window has to show the board its label was made from. With the fragment
  // "window=board&id=Team+42", the label must be "board-team-42" for both the web view and the
  // window, on top of the origin check.
  if (webview_label.starts_with("board-") && parts && parts->fragment) {
    const auto window = form_value(*parts->fragment, "window");
    const auto id = form_value(*parts->fragment, "id");
    if (window && *window == "board" && id && !id->empty() &&
        webview_label == "board-" + board_label_part(*id) && window_label == webview_label && trusted) {
      return caller;
    }
  }
  return fail(std::string(kRequireAppWebview));
}

platform::SchemeResponse preview_response(int status, std::string body, bool remote_images) {
  platform::SchemeResponse response;
  response.status = status;
  response.content_type = "text/html; charset=utf-8";
  response.body = std::move(body);
  // Everything is denied by default, and then inline styles and images are let back in. Images may
  // come from "data:" addresses, and from "https:" too when the preview was created with remote
  // images. The bare "sandbox" grants the page no exceptions.
  const std::string policy =
      std::string("default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src ") +
      (remote_images ? "data: https:" : "data:") +
      "; connect-src 'none'; font-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
      "form-action 'none'; sandbox";
  response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                      {"Content-Security-Policy", policy},
                      {"Cache-Control", "no-store"},
                      {"Referrer-Policy", "no-referrer"},
                      {"X-Content-Type-Options", "nosniff"}};
  return response;
}

PreviewStore::PreviewStore(Clock clock, RandomSource random)
    : clock_(std::move(clock)), random_(std::move(random)) {}

void PreviewStore::set_page_lookup(PageLookup lookup) {
  std::lock_guard lock(lookup_mutex_);
  page_lookup_ = std::move(lookup);
}

Result<PreviewCaller> PreviewStore::caller_of(std::string_view label) const {
  PageLookup lookup;
  {
    // The lookup is copied out and called after the lock is released, so a slow lookup, or one
    // that comes back into the store, does not hold `lookup_mutex_`. Until a lookup is set there
    // is no page address, and the caller is refused.
    std::lock_guard lock(lookup_mutex_);
    lookup = page_lookup_;
  }
  std::optional<std::string> page;
  if (lookup) page = lookup(label);
  return preview_caller(label, label, page);
}

// The caller must hold `mutex_`. A preview is already gone at the exact instant it expires, not
// just after it.
void PreviewStore::drop_expired(Instant now) {
  std::erase_if(previews_, [now](const auto& entry) { return entry.second.expires_at <= now; });
}

Result<PreviewHandle> PreviewStore::create(std::string_view label, std::string html, bool remote_images) {
  auto caller = caller_of(label);
  if (!caller) return std::unexpected(caller.error());
  const Instant now = clock_();
  // The limit counts bytes, not characters, and a body of exactly 1,048,576 bytes is still
  // accepted.
  if (html.size() > kMaxHtmlBytes) return fail("Email preview exceeds 1 MiB");
  std::lock_guard lock(mutex_);
  // Expired previews go before the count, so they do not use up places. Four callers with eight
  // previews each reach the total of 32, and a fifth caller is then refused its first.
  drop_expired(now);
  size_t mine = 0;
  for (const auto& [id, preview] : previews_) mine += preview.owner == *caller ? 1 : 0;
  if (previews_.size() >= kMaxPreviews || mine >= kMaxPreviewsPerCaller)
    return fail("Too many email previews; close an existing preview");
  std::string id;
  // The lock is held from the count to the insertion, so two calls cannot both take the last place
  // or the same id. A repeated id is drawn again rather than replacing the preview that has it.
  do {
    std::array<uint8_t, 32> bytes{};
    if (!random_(bytes)) return fail("Preview identifier unavailable");
    id = hex(bytes);
  } while (previews_.contains(id));
  previews_.emplace(id, EmailPreview{*caller, std::move(html), now + kPreviewLifetime, remote_images});
  return PreviewHandle{id, preview_url(id)};
}

Result<void> PreviewStore::revoke(std::string_view label, std::string_view id) {
  auto caller = caller_of(label);
  if (!caller) return std::unexpected(caller.error());
  std::lock_guard lock(mutex_);
  // An unknown id, an expired one already dropped and another window's preview all succeed without
  // removing anything, so revoking twice is harmless.
  if (auto it = previews_.find(std::string(id)); it != previews_.end() && it->second.owner == *caller)
    previews_.erase(it);
  return {};
}

platform::SchemeResponse PreviewStore::serve(const platform::SchemeRequest& request) {
  // Every refusal gives the same empty 404, so a page cannot tell a preview it does not own from
  // one that does not exist.
  const auto not_found = [] { return preview_response(404, {}, false); };
  if (request.window.empty()) return not_found();
  auto caller = caller_of(request.window);
  if (!caller) return not_found();
  const Instant now = clock_();
  const auto parts = split_address(request.uri);
  // The address must be the one `preview_url` builds, or have "email-preview.localhost" as its
  // host. A query is refused even when it is empty.
  if (!parts || (parts->host != "email-preview.localhost" && parts->host != "localhost")) return not_found();
  if (request.method != "GET" || parts->query) return not_found();
  std::string_view path = parts->path.empty() ? std::string_view("/") : parts->path;
  if (!path.starts_with('/')) return not_found();
  const std::string_view id = path.substr(1);
  if (!is_preview_id(id)) return not_found();
  std::string html;
  bool remote_images = false;
  {
    std::lock_guard lock(mutex_);
    drop_expired(now);
    auto it = previews_.find(std::string(id));
    // Ownership is compared with the caller worked out for this request, so a window that has
    // since moved to a page that fails the check is refused above, even for its own preview.
    if (it == previews_.end() || !(it->second.owner == *caller)) return not_found();
    html = it->second.html;  // copied, so the lock is not held while the page reads it
    remote_images = it->second.remote_images;
  }
  return preview_response(200, std::move(html), remote_images);
}

void PreviewStore::purge(std::optional<std::string_view> window_label) {
  const Instant now = clock_();
  std::lock_guard lock(mutex_);
  // Without a label only expired previews go. With one, that window's previews go as well, however
  // much time they have left.
  std::erase_if(previews_, [&](const auto& entry) {
    return entry.second.expires_at <= now || (window_label && entry.second.owner.window == *window_label);
  });
}

// Counts expired previews too until something drops them.
size_t PreviewStore::size() const {
  std::lock_guard lock(mutex_);
  return previews_.size();
}

// The thread keeps a reference to the store, so the store must outlive it. Destroying the returned
// `jthread` requests a stop and waits for the thread to end.
std::jthread start_preview_sweeper(PreviewStore& store, std::chrono::milliseconds period) {
  return std::jthread([&store, period](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is constantly false, so the wait ends on the period or on a stop request and
    // returns false both times; the check inside the loop tells the two apart. A stop wakes the
    // wait at once instead of after the rest of the period.
    while (!wake.wait_for(lock, stop, period, [] { return false; })) {
      if (stop.stop_requested()) return;
      store.purge();
    }
  });
}

}  // namespace vantrel::features::email_preview
