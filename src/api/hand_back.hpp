#pragma once

// Browser hand-backs on loopback: a listener on 127.0.0.1 with a port the system picks waits for the
// one request that ends a flow run in the user's browser (the web app's sign-in, an OAuth consent),
// answers it with a small page that forgets the query, and hands the result to the flow.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "net/loopback_server.hpp"

namespace vantrel::api {

inline constexpr std::chrono::seconds kHandBackWait{300};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: "&"-separated, "+" as a space, percent escapes decoded,
// ill-formed UTF-8 replaced by U+FFFD; order kept.
QueryPairs decode_query(std::string_view query);
// The first value of the key.
std::optional<std::string> query_value(const QueryPairs& pairs, std::string_view key);

struct HandBackOutcome {
  enum class Kind { code, connected, delegated, resume, failure };
  Kind kind = Kind::failure;
  std::string value;  // the key's value, or the failure sentence
  friend bool operator==(const HandBackOutcome&, const HandBackOutcome&) = default;
};
HandBackOutcome outcome_from_query(const QueryPairs& pairs);

// --- The page ----------------------------------------------------------------------------------

std::string escape_html(std::string_view text);
// A text as the content of a double-quoted script string inside an HTML page: quotes, backslashes,
// angle brackets, ampersands, line terminators and control characters are written as escapes, so
// nothing in it can end the string or the script element.
std::string escape_script_string(std::string_view text);
std::string hand_back_page_html(std::string_view title, std::string_view detail, std::string_view script);
// The page with its script: clear the query from the address bar, and move on when an address is given.
std::string hand_back_response(std::string_view title, std::string_view detail,
                               std::optional<std::string_view> move_on_to);
inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";

// --- The listener ------------------------------------------------------------------------------

// A request's answer, and whether it settles the wait (with the value the waiter gets).
template <class T>
struct HandBackStep {
  net::LoopbackReply reply;
  std::optional<T> settled;
};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

class HandBackListener {
 public:
  // Binds 127.0.0.1:0; the failure is the system's own text.
  static Result<std::unique_ptr<HandBackListener>> open();
  ~HandBackListener();

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}/oauth/return"
  std::string oauth_return_address() const;

  // Answers each request with `step` until one settles the wait, then closes the listener. Gives
  // `timed_out` when nothing settles it before `wait` has passed on `now` (the steady clock unless a
  // test passes its own); requests that do not settle it neither end nor extend the wait.
  template <class T>
  T serve(std::function<HandBackStep<T>(const net::LoopbackRequest&)> step, T timed_out,
          std::chrono::steady_clock::duration wait = kHandBackWait, SteadyNow now = {}) {
    std::optional<T> result;
    serve_until(
        [&](const net::LoopbackRequest& request) {
          auto s = step(request);
          if (s.settled) result = std::move(s.settled);
          return std::pair<net::LoopbackReply, bool>(std::move(s.reply), result.has_value());
        },
        wait, std::move(now));
    return result ? std::move(*result) : std::move(timed_out);
  }

 private:
  struct Impl;
  explicit HandBackListener(std::unique_ptr<Impl> impl);
  void serve_until(
      const std::function<std::pair<net::LoopbackReply, bool>(const net::LoopbackRequest&)>& handle,
      std::chrono::steady_clock::duration wait, SteadyNow now);
  std::unique_ptr<Impl> impl_;
};

// The OAuth consent wait: "/oauth/return" with `state` equal to `nonce` settles it with the query's
// outcome; other paths get 404 "not found", a wrong or missing state 403 "Ignored".
HandBackOutcome serve_oauth_hand_back(HandBackListener& listener, std::string_view nonce, SteadyNow now = {});

// The web app's sign-in hand-back: the tokens, or the failure sentence.
struct SignInHandBack {
  std::string token;
  std::string refresh_token;
  std::string email;
};
Result<SignInHandBack> await_sign_in_hand_back(HandBackListener& listener, std::string_view nonce,
                                               std::string_view return_address, SteadyNow now = {});

// 32 lower-case hex digits from the system's secure random source.
std::string make_nonce();

}  // namespace vantrel::api
