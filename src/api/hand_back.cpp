/*
 * Receives the browser's return from a sign-in on a loopback port and turns its query into a
 * result for the waiting flow and a small page for the user. The listener is opened first, so that
 * its port can go into the return address; a request that comes before the flow waits is held
 * until serve_until installs a handler. Each flow's handler checks the path, then compares `state`
 * with the expected nonce, and only then reads the other values. The serving thread and the
 * waiting flow share the handler pointer and two flags under one mutex. A listener is good for one
 * wait: serve_until closes it on the way out.
 */
#include "api/hand_back.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <condition_variable>
#include <mutex>

#include "api/app_request.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

namespace vantrel::api {

namespace {

// A query value as text: form-decoded, then read as UTF-8 with each ill-formed sequence replaced.
std::string form_decode_text(std::string_view text) {
  // Decoding comes first because one character may span several escapes: %C3%A9 is a single letter
  // once both bytes are there.
  return text::utf8_lossy(form_decode(text));
}

// The product's mark, drawn in the current text colour.
constexpr std::string_view kMark =
    R"svg(<svg viewBox="156 65 720 737" overflow="visible" fill="currentColor" aria-hidden="true" xmlns="http://www.w3.org/2000/svg"><g transform="translate(0,1024) scale(0.1,-0.1)"><path d="M5160 9580 L8560 3150 L6960 3150 L5160 6750 L3360 3150 L1760 3150 Z"/><path d="M3400 2400 L6920 2400" stroke="currentColor" stroke-width="420" stroke-linecap="round" fill="none"/></g></svg>)svg";

// Starts inside a rule: hand_back_page_html writes the `:root{` before it, and the first closing
// brace here ends that rule.
constexpr std::string_view kStyle =
    "color-scheme:light;"
    "--ground:#f5f4f0;--surface:#fcfcfb;--ink:#30302f;--muted:#71716e;--line:#e9e8e1}"
    "*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;padding:32px;display:grid;place-items:center;background:var(--ground);"
    "color:var(--ink);font:400 16px/1.55 Figtree,-apple-system,BlinkMacSystemFont,\"Segoe UI\",sans-serif}"
    ".window{width:100%;max-width:880px;background:var(--surface);border:1px solid "
    "var(--line);border-radius:16px;"
    "overflow:hidden}"
    "header{min-height:72px;padding:20px 32px;border-bottom:1px solid "
    "var(--line);font-size:22px;font-weight:600;"
    "line-height:1.2;letter-spacing:-0.6px}"
    "main{display:grid;grid-template-columns:minmax(0,1fr) 240px;align-items:center;min-height:340px}"
    ".copy{padding:48px}"
    "h1{margin:0 0 "
    "16px;font-size:32px;font-weight:600;line-height:1.15;letter-spacing:-0.8px;text-wrap:balance}"
    "p{margin:0;color:var(--muted);max-width:38ch;overflow-wrap:anywhere}"
    ".illustration{align-self:stretch;display:grid;place-items:center;background:var(--ground);"
    "border-left:1px solid var(--line);padding:40px}"
    ".illustration svg{width:144px}"
    "@media (max-width:600px){body{padding:16px}header{min-height:64px;padding:20px 24px}"
    "main{grid-template-columns:1fr;min-height:0}.copy{padding:32px 24px 40px}h1{font-size:28px}"
    ".illustration{order:-1;padding:28px;border-left:0;border-bottom:1px solid var(--line)}"
    ".illustration svg{width:88px}}";

}  // namespace

// Pairs are split before they are decoded, so an escaped & or = stays part of its value. Order and
// duplicates are kept, empty pieces are skipped, and a key without = gets an empty value: "a=1&&b"
// gives (a, 1) and (b, ""). The first = divides a piece, so "a=b=c" gives a the value "b=c".
QueryPairs decode_query(std::string_view query) {
  QueryPairs out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(form_decode_text(piece), std::string());
    } else {
      out.emplace_back(form_decode_text(piece.substr(0, eq)), form_decode_text(piece.substr(eq + 1)));
    }
  }
  return out;
}

// The first of several equal keys wins. A key that is there with an empty value yields an empty
// string, not none, so callers that need content test for both.
std::optional<std::string> query_value(const QueryPairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Looks for a success key first, in the order of the table, and reads `error` when none has a
// value. "code=&connected=x" is therefore `connected` with "x", because an empty value is passed
// over. For a failure the outcome's text is the sentence for the user, otherwise the key's value.
HandBackOutcome outcome_from_query(const QueryPairs& pairs) {
  using Kind = HandBackOutcome::Kind;
  const std::pair<const char*, Kind> results[] = {{"resume", Kind::resume},
                                                  {"code", Kind::code},
                                                  {"connected", Kind::connected},
                                                  {"delegated", Kind::delegated}};
  for (const auto& [key, kind] : results) {
    if (auto value = query_value(pairs, key); value && !value->empty()) return {kind, std::move(*value)};
  }
  const std::string account = query_value(pairs, "account").value_or("another account");
  const auto error = query_value(pairs, "error");
  if (!error || error->empty()) return {Kind::failure, "The sign-in came back with no result. Try again."};
  const std::string& code = *error;
  std::string message;
  if (code == "wrong_account") {
    message = fmt::format(
        "Google signed in as {}, which does not receive that address — connect the account the address "
        "belongs to.",
        account);
  } else if (code == "mailbox_claimed") {
    message = fmt::format("{} is already connected to another processor.", account);
  } else if (code == "provider_refused") {
    message = "The sign-in was cancelled at the provider.";
  } else if (code == "email_unconfirmed") {
    message =
        "An account already uses this email but never confirmed it. Reset its password from the sign-in "
        "screen to "
        "prove the address, then sign in again.";
  } else if (code == "send_as_unreadable") {
    message = fmt::format("Google would not say which addresses {} receives. Try again.", account);
  } else if (code == "email_not_verified") {
    message = "That provider can't vouch for this email address — sign in with a verified account.";
  } else if (code == "refresh_token_missing") {
    message =
        "The provider granted no lasting access — remove Vantrel from the account's connected apps and try "
        "again.";
  } else if (code == "admin_consent_refused") {
    message =
        "Microsoft did not grant the organisation — sign in as a Global Administrator and accept for your "
        "organisation.";
  } else if (code == "directory_unavailable") {
    message =
        "Microsoft granted the consent but the directory could not be read yet — try Connect again in a "
        "minute.";
  } else {
    // An unknown code is quoted as it came, so the message is plain text and needs escaping before
    // it goes into HTML.
    message = fmt::format("The sign-in failed ({}). Try again.", code);
  }
  return {Kind::failure, std::move(message)};
}

// Escapes both kinds of quote as well, so the result fits in an attribute value as well as between
// tags.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string escape_script_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto step = vantrel::text::decode_utf8(text, pos);
    // An ill-formed sequence takes the value 0xFFFD, which passes both tests below and reaches the
    // last branch, where the escape is written in place of the bytes.
    const char32_t c = step.valid ? step.value : 0xFFFD;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == '\'' || c == 0x7F || c == 0x2028 ||
               c == 0x2029) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else if (step.valid) {
      out.append(text.substr(pos, step.length));
    } else {
      out += "\\uFFFD";
    }
    pos += step.length;
  }
  return out;
}

// `title` and `detail` are escaped here, but `script` goes in as it is: it must be finished
// markup, with its values already escaped. The braces in the style and the script need no
// doubling, since fmt does not parse its arguments; those in the format text do.
std::string hand_back_page_html(std::string_view title, std::string_view detail, std::string_view script) {
  const std::string t = escape_html(title);
  const std::string d = escape_html(detail);
  return fmt::format(
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"referrer\" content=\"no-referrer\"><title>{0} — "
      "Vantrel</title><style>:root{{{3}</style></head>"
      "<body><section class=\"window\" aria-labelledby=\"t\"><header>Vantrel</header><main>"
      "<div class=\"copy\" role=\"status\" aria-live=\"polite\"><h1 id=\"t\">{0}</h1><p "
      "id=\"d\">{1}</p></div>"
      "<div class=\"illustration\" aria-hidden=\"true\">{4}</div></main></section>{2}</body></html>",
      t, d, script, kStyle, kMark);
}

// The script first rewrites the address to its bare path, so the query, which may carry a code or
// token, leaves the address bar and the history entry. Each step has a `try` of its own, so a
// failure in the first does not keep the page from moving on to `move_on_to`.
std::string hand_back_response(std::string_view title, std::string_view detail,
                               std::optional<std::string_view> move_on_to) {
  std::string script =
      "<script>\n  try { history.replaceState({}, \"\", location.pathname); } catch (e) {}\n";
  if (move_on_to)
    script += fmt::format("  try {{ location.replace(\"{}\"); }} catch (e) {{}}\n",
                          escape_script_string(*move_on_to));
  script += "</script>";
  return hand_back_page_html(title, detail, script);
}

// --- The listener ------------------------------------------------------------------------------

struct HandBackListener::Impl {
  std::unique_ptr<net::LoopbackServer> server;
  // Guards everything below; the serving thread waits on `changed` until a waiter is there.
  std::mutex mutex;
  std::condition_variable changed;
  // Borrowed from the caller of serve_until and set only while that call waits; null before and
  // after.
  const std::function<std::pair<net::LoopbackReply, bool>(const net::LoopbackRequest&)>* handle = nullptr;
  // A handler has reported that it is done; later requests get a 404.
  bool settled = false;
  // Set by serve_until's end or the destructor and never set back. It also frees a request still
  // waiting for a handler.
  bool closed = false;

  // Runs the handler with the mutex held. serve_until needs the same mutex to clear `handle`, so
  // the function and all it refers to outlive the call; a handler that called back into
  // serve_until would block.
  net::LoopbackReply on_request(const net::LoopbackRequest& request) {
    std::unique_lock lock(mutex);
    // A browser may be quicker than the flow: the request waits until the flow is listening.
    changed.wait(lock, [&] { return handle != nullptr || closed; });
    if (closed || settled) return net::LoopbackReply{404, "text/plain", "not found"};
    auto [reply, done] = (*handle)(request);
    if (done) {
      settled = true;
      changed.notify_all();
    }
    return reply;
  }
};

HandBackListener::HandBackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// `closed` is set and announced before the server is stopped, so that a request held in on_request
// wakes and returns instead of waiting for a flow that will not come.
HandBackListener::~HandBackListener() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
  }
  impl_->changed.notify_all();
  if (impl_->server) impl_->server->stop();
}

Result<std::unique_ptr<HandBackListener>> HandBackListener::open() {
  auto impl = std::make_unique<Impl>();
  // The callback holds the plain pointer. It stays good when `impl` moves into the listener, since
  // the Impl itself stays where it is on the heap.
  Impl* raw = impl.get();
  auto server =
      net::LoopbackServer::open([raw](const net::LoopbackRequest& r) { return raw->on_request(r); });
  if (!server) return fail(std::move(server.error().message));
  impl->server = std::move(*server);
  return std::unique_ptr<HandBackListener>(new HandBackListener(std::move(impl)));
}

std::uint16_t HandBackListener::port() const {
  return impl_->server->port();
}

std::string HandBackListener::oauth_return_address() const {
  return fmt::format("http://127.0.0.1:{}/oauth/return", port());
}

// Blocks until a handler reports that it is done or `wait` has run out on the clock `now`; an
// empty `now` means the steady clock. It does not say which: the caller learns that from what its
// handler stored.
void HandBackListener::serve_until(
    const std::function<std::pair<net::LoopbackReply, bool>(const net::LoopbackRequest&)>& handle,
    std::chrono::steady_clock::duration wait, SteadyNow now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  const auto deadline = now() + wait;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->handle = &handle;
    impl_->changed.notify_all();
    // `settled` is tested before the time left, and wait_for returns only with the mutex regained.
    // A request being handled as the time runs out therefore still counts. With 120 ms to wait the
    // slices are at most 50, 50 and 20 ms.
    while (!impl_->settled) {
      const auto remaining = deadline - now();
      if (remaining <= std::chrono::steady_clock::duration::zero()) break;
      // Short slices, so a clock other than the steady one is looked at again soon.
      impl_->changed.wait_for(
          lock, std::min<std::chrono::steady_clock::duration>(remaining, std::chrono::milliseconds(50)));
    }
    // Cleared under the mutex, because `handle` points at the caller's function, which may be gone
    // once this returns.
    impl_->handle = nullptr;
    impl_->closed = true;
  }
  impl_->changed.notify_all();
  // Called without the mutex, which a request still in on_request needs in order to finish.
  impl_->server->stop();
}

// Returns what outcome_from_query makes of the first request with the right path and `state`, or a
// failure saying that the time ran out. The page shows fixed sentences; the reason for a failure
// goes back to the caller in the outcome.
HandBackOutcome serve_oauth_hand_back(HandBackListener& listener, std::string_view nonce, SteadyNow now) {
  const std::string expected(nonce);
  return listener.serve<HandBackOutcome>(
      [&](const net::LoopbackRequest& request) -> HandBackStep<HandBackOutcome> {
        if (request.path != "/oauth/return") return {{404, "text/plain", "not found"}, std::nullopt};
        const QueryPairs pairs = decode_query(request.query);
        // A missing `state` compares unequal too. The refusal carries no outcome, so a stray
        // request cannot end the flow with its own code or error.
        if (query_value(pairs, "state") != expected) {
          return {{403, std::string(kHtmlContentType),
                   hand_back_response("Ignored", "That sign-in did not come from this app.", std::nullopt)},
                  std::nullopt};
        }
        HandBackOutcome outcome = outcome_from_query(pairs);
        std::string page;
        if (outcome.kind == HandBackOutcome::Kind::failure) {
          page = hand_back_response("That didn't work", "Head back to Vantrel and try again.", std::nullopt);
        } else if (outcome.kind == HandBackOutcome::Kind::resume) {
          page = hand_back_response("Almost done", "Head back to Vantrel — it finishes the connection.",
                                    std::nullopt);
        } else {
          page =
              hand_back_response("All set", "You can close this tab and head back to Vantrel.", std::nullopt);
        }
        return {{200, std::string(kHtmlContentType), std::move(page)}, std::move(outcome)};
      },
      HandBackOutcome{HandBackOutcome::Kind::failure, "The sign-in timed out. Try again."}, kHandBackWait,
      std::move(now));
}

// The tokens arrive in the query itself. An `error` outranks them, then `kind` must be "app", then
// `token` must have a value. `return_address` is where the page sends the browser after a success;
// after a failure the page stays.
Result<SignInHandBack> await_sign_in_hand_back(HandBackListener& listener, std::string_view nonce,
                                               std::string_view return_address, SteadyNow now) {
  const std::string expected(nonce);
  const std::string back(return_address);
  using Step = HandBackStep<Result<SignInHandBack>>;
  return listener.serve<Result<SignInHandBack>>(
      [&](const net::LoopbackRequest& request) -> Step {
        if (!request.path.starts_with("/auth/callback")) return {{404, "text/plain", ""}, std::nullopt};
        const QueryPairs pairs = decode_query(request.query);
        if (query_value(pairs, "state") != expected) {
          return {{403, std::string(kHtmlContentType),
                   hand_back_response("Ignored", "That sign-in did not come from this app.", std::nullopt)},
                  std::nullopt};
        }
        Result<SignInHandBack> result;
        // The key's presence is enough here, even with an empty value. The provider's description
        // is preferred to the bare code as the message.
        if (auto error = query_value(pairs, "error")) {
          result = fail(query_value(pairs, "error_description").value_or(*error));
        } else if (query_value(pairs, "kind") != "app") {
          result =
              fail("That sign-in came from the old CRM door, which is closed. Sign in to Vantrel again.");
        } else if (auto token = query_value(pairs, "token"); !token || token->empty()) {
          result = fail("Google sign-in returned no token.");
        } else {
          // Just the token is required; a missing refresh token or email becomes an empty string,
          // which the caller has to expect.
          result = SignInHandBack{std::move(*token), query_value(pairs, "refresh_token").value_or(""),
                                  query_value(pairs, "email").value_or("")};
        }
        std::string page =
            result ? hand_back_response("Signed in", "Taking you back…", back)
                   : hand_back_response("Sign-in failed", "Return to Vantrel to try again.", std::nullopt);
        return {{200, std::string(kHtmlContentType), std::move(page)}, std::move(result)};
      },
      Result<SignInHandBack>(fail("Google sign-in timed out. Try again.")), kHandBackWait, std::move(now));
}

// Gives 16 random bytes as 32 lowercase hex digits, which need no escaping in a URL. Each byte
// takes two digits, so 0x0a is written "0a" and the length is fixed.
std::string make_nonce() {
  unsigned char bytes[16];
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure. The program ends then, since `state` checks rest on a nonce nobody can predict.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(bytes, sizeof bytes);
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace vantrel::api
