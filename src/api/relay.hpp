#pragma once

// The one relay surface: how an area's command reaches the app service. A command names a method, a
// route and a body; the base URL, the token and its refresh, the headers, the retry of reads, the log
// line and every failure sentence live below. Each name here has one contract:
//
//   relay          the answer whole, `data` envelope and all; an empty body is null. It comes back
//                  as a Relayed: a command that hands it on unread returns it as a PassedOn and the
//                  answer goes out written from its own text, no value per node; a caller that looks
//                  inside uses it as a Result<Json>, read the first time it is looked at.
//   relay<T>       the same answer read as T (a record of the whole answer, e.g. SessionPair).
//                  With a record as the body, the body is written in the record's declared order.
//   confirm        an action that only confirms: the answer must still be JSON; the command gets null.
//   get<T>         GET whose answer must be {"data": T}; T alone comes back (strict). An empty body
//                  is null, no envelope: the JSON reader's text alone, without the shape prefix.
//   read_data<T>   the same for any method and body.
//   take_data      a JSON answer's `data` member when it has one, the answer itself otherwise (lenient).
//   relay_data     relay, then take_data of the answer (a Relayed too).
//   get_optional   GET whose 404 means "none" (and only 404); the answer whole, or read as T.
//   get_raw        GET whose 2xx body comes back as bytes, undecoded.
//   relay_long     relay with the 300-second time-out of the long imports (a Relayed too).
//
// A new area, in its commands.cpp:
//
//   #include "api/relay.hpp"
//
//   namespace vantrel::features::boards {
//   namespace {
//   using api::Method;
//   using api::relay;
//   using api::confirm;
//
//   api::PassedOn app_board(App& app, std::string id) {
//     return relay(app, Method::get, route("v1/boards/{}", route_id("board", id)));
//   }
//   api::PassedOn app_rows(App& app, std::string id, std::optional<uint32_t> limit) {
//     return relay(app, Method::get, route("v1/boards/{}/rows", route_id("board", id)).query("limit",
//     limit));
//   }
//   Result<Json> app_delete_board(App& app, std::string id) {
//     return confirm(app, Method::del, route("v1/boards/{}", route_id("board", id)));
//   }
//   Result<std::vector<BoardDefinition>> definitions(App& app) {
//     return api::get<std::vector<BoardDefinition>>(app, route("v1/definitions"));
//   }
//   }  // namespace
//
// Routes are built with `route`, `route_id` and `route_key` (core/url.hpp); a route whose value was
// refused (a blank id) fails with its sentence before anything is sent.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "api/app_request.hpp"
#include "core/json.hpp"
#include "core/json/document.hpp"
#include "core/result.hpp"
#include "core/url.hpp"
#include "net/http_client.hpp"
#include "records/envelopes.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::api {

using net::Method;

struct RequestOptions {
  // Without it the request carries no Authorization header and asks for no token (sign-in, refresh).
  bool bearer = true;
  // 300 seconds for the long imports; 20 otherwise.
  std::chrono::seconds timeout = kRequestTimeout;
  // Sent as X-Undo-Group; set through run_in_undo_group, which trims and checks it.
  std::optional<std::string> undo_group;
};

// A command's answer handed on as it came: written with sorted keys straight from the document.
using PassedOn = Result<json::Document>;

// The answer of relay, relay_data and relay_long: read into a json::Document, its text indexed and no
// value per node. It is used either way without a word at the call:
//   - as a PassedOn (a command that only hands the answer on): nothing more is read;
//   - as a Result<Json> (`if (!answer)`, `*answer`, `answer->`, `error()`, or converted): the Json
//     is read from the document the first time it is looked at, and stays.
// The failures are relay's sentences either way.
class Relayed {
 public:
  Relayed(Result<json::Document> answer) : answer_(std::move(answer)) {}
  Relayed(std::unexpected<Failure> failure) : answer_(std::move(failure)) {}

  explicit operator bool() const noexcept { return answer_.has_value(); }
  bool has_value() const noexcept { return answer_.has_value(); }

  Json& operator*() & { return json(); }
  const Json& operator*() const& { return json(); }
  Json&& operator*() && { return std::move(json()); }
  Json* operator->() { return &json(); }
  const Json* operator->() const { return &json(); }
  Json& value() & { return json(); }
  Json&& value() && { return std::move(json()); }

  Failure& error() & { return answer_.error(); }
  const Failure& error() const& { return answer_.error(); }
  Failure&& error() && { return std::move(answer_.error()); }

  operator Result<Json>() &&;
  operator Result<Json>() const&;
  // Once looked at, the Json is what is handed on: a change made through `*answer` is kept.
  operator PassedOn() &&;

 private:
  Json& json() const;

  Result<json::Document> answer_;
  mutable std::optional<Json> value_;
};

// Runs `work` with the request options of an undo group: every request it sends with them carries the
// trimmed group in X-Undo-Group, and an absent or blank group runs it without one. The group is a value
// handed to the work, so requests of other commands running meanwhile never carry it. A group holding
// a line break or another control character cannot go into a header and is refused before the work
// starts.
template <class Work>
auto run_in_undo_group(std::optional<std::string_view> group, Work&& work)
    -> decltype(work(RequestOptions{})) {
  RequestOptions options;
  options.undo_group = undo_group_of(group);
  if (options.undo_group) {
    const std::string& text = *options.undo_group;
    if (text.find_first_of("\r\n") != std::string::npos) return fail("That undo group holds a line break.");
    const auto control = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; };
    if (std::any_of(text.begin(), text.end(), control))
      return fail("That undo group holds a control character.");
  }
  return work(options);
}

// Everything before the send: the route's refusal, the base URL, the token, the request and its body.
ApiResult<AppRequest> prepare_app_request(shell::App& app, Method method, const Route& route,
                                          const std::optional<Json>& body, RequestOptions options);

// One request, its answer read as T and its failure kept with the status (for a caller that treats a
// status apart). The surface below is built on it.
template <class T>
ApiResult<T> send_to_app(shell::App& app, Method method, const Route& route, const std::optional<Json>& body,
                         RequestOptions options = {}, BlankAnswer blank = BlankAnswer::reader_text) {
  auto request = prepare_app_request(app, method, route, body, options);
  if (!request) return std::unexpected(std::move(request.error()));
  return send_app_request<T>(std::move(*request), blank);
}

// The answer whole (null for an empty body).
Relayed relay(shell::App& app, Method method, const Route& route, std::optional<Json> body = std::nullopt,
              RequestOptions options = {});

// The answer whole, read as T.
template <class T>
Result<T> relay(shell::App& app, Method method, const Route& route, std::optional<Json> body = std::nullopt,
                RequestOptions options = {}) {
  auto answer = send_to_app<T>(app, method, route, body, options);
  if (!answer) return fail(std::move(answer.error().message));
  return std::move(*answer);
}

// The answer whole, with a body already written as JSON text.
Result<Json> relay_json_text(shell::App& app, Method method, const Route& route, std::string body);

// The answer whole, the body a record written in its declared order: for the bodies whose members
// the platform expects in a set order (a generic JSON value writes its keys sorted).
template <records::Record B>
Result<Json> relay(shell::App& app, Method method, const Route& route, const B& body) {
  return relay_json_text(app, method, route, records::to_text(body));
}

// An action that only confirms: the answer must still be JSON, and the command answers null.
Result<Json> confirm(shell::App& app, Method method, const Route& route,
                     std::optional<Json> body = std::nullopt);

// The answer must be {"data": T}; T alone is returned. An empty (or blank) answer reads as null, which
// is no envelope: it fails with the JSON reader's text alone, unless `blank` asks for the shape prefix
// that every other answer without the envelope gets.
template <class T>
Result<T> read_data(shell::App& app, Method method, const Route& route,
                    std::optional<Json> body = std::nullopt, BlankAnswer blank = BlankAnswer::reader_text) {
  auto answer = send_to_app<records::Data<T>>(app, method, route, body, {}, blank);
  if (!answer) return fail(std::move(answer.error().message));
  return std::move(answer->data);
}

template <class T>
Result<T> get(shell::App& app, const Route& route, BlankAnswer blank = BlankAnswer::reader_text) {
  return read_data<T>(app, Method::get, route, std::nullopt, blank);
}

// A decoded answer's `data` member when it is an object that has one; otherwise the answer unchanged.
Json take_data(Json answer);

// relay, then take_data of its answer.
Relayed relay_data(shell::App& app, Method method, const Route& route,
                   std::optional<Json> body = std::nullopt);

// A GET whose 404 means "none"; any other failure is its sentence. The answer whole, or read as T.
Result<std::optional<Json>> get_optional(shell::App& app, const Route& route);

template <class T>
Result<std::optional<T>> get_optional(shell::App& app, const Route& route,
                                      BlankAnswer blank = BlankAnswer::reader_text) {
  auto answer = send_to_app<T>(app, Method::get, route, std::nullopt, {}, blank);
  if (answer) return std::optional<T>(std::move(*answer));
  if (answer.error().status == 404) return std::optional<T>();
  return fail(std::move(answer.error().message));
}

// The body bytes of a 2xx answer to a GET, undecoded.
Result<std::string> get_raw(shell::App& app, const Route& route);

// `relay` with the 300-second time-out.
Relayed relay_long(shell::App& app, Method method, const Route& route,
                   std::optional<Json> body = std::nullopt);

// A 2xx body read as a document, as decode_answer reads it as a Json: blank is null, ill-formed
// UTF-8 is read with U+FFFD in its place, and a text that is not JSON is a shape error. The document
// keeps the body it reads.
Result<json::Document> decode_document(PaddedBuffer&& body);

}  // namespace vantrel::api
