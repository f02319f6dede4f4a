#pragma once

// A request to the app service whose answer body is handed over piece by piece as it arrives: the
// assistant's streams build on it. Unlike the relay surface it has its own time limits (one for
// connecting, one for the longest silence, none overall), sends once, writes no request-log line and
// leaves every failure's wording to the caller, which knows what the stream was for. A stream belongs
// to the session it was sent in: a sign-out or sign-in since, by this program or another on the data
// folder, ends it as stopped, and no piece that comes after reaches the caller.
//
//   auto end = api::stream_app_request(app, {.route = "v1/live", .headers = {{"Accept", "text/event-stream"}}},
//                                      {.on_piece = [&](std::string_view piece) { ...; return true; }});

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::api {

struct StreamRequest {
  net::Method method = net::Method::get;
  // Relative to the app-service base, joined as "{base}/{route}".
  std::string route;
  // JSON text, sent with Content-Type "application/json"; none sends no body.
  std::optional<std::string> json_body;
  // Sent after Authorization, the app headers and the Content-Type, in this order.
  net::Headers headers;
  std::chrono::milliseconds connect_timeout{15'000};
  // The longest silence: from the send until the answer's head, then between two pieces.
  std::chrono::milliseconds read_timeout{60'000};
};

struct StreamHandlers {
  // One piece of the body, in arrival order. False ends the stream as stopped.
  std::function<bool(std::string_view piece)> on_piece;
  // Asked first at every piece and at a read error: true ends the stream as stopped, dropping the
  // piece (a read error after a stop counts as the stop).
  std::function<bool()> stop_requested;
  // Also ask `stop_requested` while waiting (connecting, a quiet server), so a stop ends the stream
  // within a fraction of a second instead of at its next piece.
  bool stop_while_waiting = false;
  // Read the body of an answer outside 200 to 299 for the failure; otherwise it is not read.
  bool read_refused_body = false;
};

enum class StreamEnd {
  finished,  // the body ended
  stopped,   // a stop was asked for, on_piece declined a piece, or the stream's session ended
};

struct StreamFailure {
  enum class Kind {
    signed_out,      // no usable app-service access token
    not_configured,  // no app-service base URL
    no_answer,       // the request could not be sent, or no answer came
    refused,         // a status outside 200 to 299
    cut_off,         // the body broke off or went quiet for longer than the read time-out
  };
  Kind kind = Kind::no_answer;
  // The HTTP client's own text (no_answer, cut_off).
  std::string detail;
  int status = 0;    // refused
  std::string body;  // refused, with read_refused_body: the body as it came, up to kErrorBodyByteLimit
};

// The access token, the base URL, then the request; returns when the stream is over. Runs on the
// calling thread for the whole stream: call it from a command's task, never from the main thread.
std::expected<StreamEnd, StreamFailure> stream_app_request(shell::App& app, const StreamRequest& request,
                                                           const StreamHandlers& handlers);

}  // namespace vantrel::api
