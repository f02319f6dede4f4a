/*
 * Sends the assistant's voice offers, voice event batches and history reads as single JSON
 * requests straight through the transport. A constant per request holds its route, limits and
 * sentences, and one set of helpers serves them all. The two posts serialise and measure the
 * payload, then fetch the token and base address, send, and check the answer; a trace read fetches
 * those first and then builds its route and query. A failure at any step ends the call with that
 * step's sentence.
 */
#include "features/assistant/voice.hpp"

#include <fmt/format.h>

#include <chrono>

#include "api/app_request.hpp"
#include "api/app_session.hpp"
#include "context/endpoints.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "core/url.hpp"
#include "features/assistant/chat.hpp"
#include "net/http_client.hpp"

namespace vantrel::features::assistant {

namespace {

using std::chrono::seconds;

// What differs between the three requests: limits and the sentence of each way they can fail. The
// requests bypass the app client on purpose: they are sent once, refresh nothing on a 401 and write no
// log line.
struct UloRequestKind {
  std::string_view route;
  // Counted on the serialised JSON, not on the payload's members.
  size_t max_payload_bytes;
  std::string_view too_large;
  std::string_view sign_in;
  std::string_view no_base;
  seconds overall;
  std::string_view not_built;
  std::string_view no_answer;
  std::string_view unreadable;
};

constexpr seconds kConnectLimit{15};

// The values follow the order of the fields, so a field added in the middle shifts them in each
// constant.
constexpr UloRequestKind kVoice{
    "v1/ulo/voice",
    98'304,
    "The voice connection offer is too large.",
    "Sign in to use Ulo.",
    context::kNotConfigured,
    seconds(40),
    "Voice could not connect.",
    "Voice could not connect. Check your connection and try again.",
    "Voice received an unreadable connection answer.",
};
constexpr UloRequestKind kVoiceEvents{
    "v1/ulo/voice/events",
    16'777'216,
    "Voice event batch is too large.",
    "Sign in to save voice history.",
    "App service is unavailable.",
    seconds(15),
    "History transport is unavailable.",
    "Voice history could not be saved.",
    "Unreadable history receipt.",
};
// A trace read has no body and never passes through post_payload, so the zero limit and its empty
// sentence are not consulted.
constexpr UloRequestKind kTraces{
    "v1/ulo/traces",
    0,
    "",
    "Sign in to read Ulo history.",
    "App service is unavailable.",
    seconds(20),
    "History transport is unavailable.",
    "Ulo history could not be read.",
    "Unreadable history response.",
};

struct Authorised {
  std::string token;
  std::string base;
};

// The token is looked up first, so a signed-out user is told to sign in even when no base address
// is set.
Result<Authorised> authorise(shell::App& app, const UloRequestKind& kind) {
  auto token = api::app_access_token(app);
  if (!token) return fail(std::string(kind.sign_in));
  auto base = context::app_api_base_url();
  if (!base) return fail(std::string(kind.no_base));
  return Authorised{std::move(*token), std::move(*base)};
}

// 401 and any other status outside 200 to 299 end here; a 2xx body must be one JSON value.
Result<Json> check_ulo_answer(const net::Response& answer, const UloRequestKind& kind) {
  if (answer.status == 401) return fail(std::string(kUloSessionExpired));
  if (answer.status < 200 || answer.status > 299) return fail(ulo_unavailable_text(answer.body, answer.status));
  auto value = json::parse(answer.body);
  if (!value) return fail(std::string(kind.unreadable));
  return std::move(*value);
}

// The route comes separately from `kind` because a trace read extends it; it has no leading slash,
// as one is added after the base.
Result<Json> send_ulo_request(const Authorised& auth, const UloRequestKind& kind, net::Method method,
                              std::string_view route, std::optional<std::string> json_body) {
  net::Request wire;
  wire.method = method;
  wire.url = fmt::format("{}/{}", auth.base, route);
  wire.timeout = kind.overall;
  wire.connect_timeout = kConnectLimit;
  wire.max_error_body_bytes = api::kErrorBodyByteLimit;
  wire.headers.add("Authorization", fmt::format("Bearer {}", auth.token));
  api::with_app_headers(wire.headers);
  if (json_body) {
    wire.headers.add("Content-Type", "application/json");
    wire.body = std::move(json_body);
  }
  auto answer = api::seams().transport->send(wire);
  if (!answer) {
    // Refused before anything went out (an address or a header the client cannot send).
    if (answer.error().kind == net::TransportErrorKind::invalid_request) return fail(std::string(kind.not_built));
    return fail(std::string(kind.no_answer));
  }
  return check_ulo_answer(*answer, kind);
}

// The text that is measured is the text that is sent. The limit is inclusive: a voice offer of
// 98,304 bytes passes and one of 98,305 is refused, before the sign-in is looked at.
Result<Json> post_payload(shell::App& app, const UloRequestKind& kind, const Json& payload) {
  std::string body = json::write(payload);
  if (body.size() > kind.max_payload_bytes) return fail(std::string(kind.too_large));
  auto auth = authorise(app, kind);
  if (!auth) return std::unexpected(std::move(auth.error()));
  return send_ulo_request(*auth, kind, net::Method::post, kind.route, std::move(body));
}

}  // namespace

bool is_trace_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (char c : id) {
    // A slash, dot or percent sign fails here, which is what lets ulo_trace_read use the id
    // unencoded.
    if (c != '-' && hex_digit_value(c) < 0) return false;
  }
  return true;
}

Result<Json> ulo_voice(Json payload, shell::App& app) {
  return post_payload(app, kVoice, payload);
}

Result<Json> ulo_voice_events(Json payload, shell::App& app) {
  return post_payload(app, kVoiceEvents, payload);
}

Result<Json> ulo_trace_read(std::optional<std::string> trace_id, std::optional<int64_t> after,
                            std::optional<std::string> before, shell::App& app) {
  // Comes before the id check, so a signed-out caller gets the sign-in sentence even for a
  // malformed id.
  auto auth = authorise(app, kTraces);
  if (!auth) return std::unexpected(std::move(auth.error()));
  std::string route(kTraces.route);
  if (trace_id) {
    if (!is_trace_id(*trace_id)) return fail("Invalid trace ID.");
    // Only hexadecimal digits and hyphens: the id goes into the route as it is.
    route = fmt::format("{}/{}/events", kTraces.route, *trace_id);
  }
  // Both filters apply to the list and to one trace's events alike. An `after` of 0 is still sent;
  // only `before` is free text and needs encoding.
  std::vector<std::string> query;
  if (after) query.push_back(fmt::format("after={}", *after));
  if (before) query.push_back("before=" + encode_form_value(*before));
  return send_ulo_request(*auth, kTraces, net::Method::get, path_with_query(route, query), std::nullopt);
}

}  // namespace vantrel::features::assistant
