#include "api/app_stream.hpp"

#include <fmt/format.h>

#include "api/app_request.hpp"
#include "api/app_session.hpp"
#include "context/endpoints.hpp"

namespace vantrel::api {

std::expected<StreamEnd, StreamFailure> stream_app_request(shell::App& app, const StreamRequest& request,
                                                           const StreamHandlers& handlers) {
  using Kind = StreamFailure::Kind;
  auto token = app_access_token(app);
  if (!token) return std::unexpected(StreamFailure{.kind = Kind::signed_out});
  const auto base = context::app_api_base_url();
  if (!base) return std::unexpected(StreamFailure{.kind = Kind::not_configured});

  net::Request wire;
  wire.method = request.method;
  wire.url = fmt::format("{}/{}", *base, request.route);
  wire.timeout = std::chrono::milliseconds::zero();
  wire.connect_timeout = request.connect_timeout;
  wire.read_timeout = request.read_timeout;
  // A token or header value holding a line break is refused by the client before anything is sent.
  wire.headers.add("Authorization", fmt::format("Bearer {}", *token));
  with_app_headers(wire.headers);
  if (request.json_body) {
    wire.headers.add("Content-Type", "application/json");
    wire.body = *request.json_body;
  }
  for (const auto& h : request.headers) wire.headers.add(h.name, h.value);

  const auto asked_to_stop = [&] { return handlers.stop_requested && handlers.stop_requested(); };
  bool stopped = false;
  std::optional<int> refused;
  std::string refused_body;
  bool refused_body_cut = false;
  net::StreamHandlers wire_handlers;
  wire_handlers.on_head = [&](const net::ResponseHead& head) {
    if (net::is_success(head.status)) return true;
    refused = head.status;
    return handlers.read_refused_body;
  };
  wire_handlers.on_chunk = [&](std::string_view piece) {
    if (refused) {
      // Read up to the error answers' limit, then the transfer ends and what came stands as the body.
      const std::size_t room = kErrorBodyByteLimit - refused_body.size();
      refused_body.append(piece.substr(0, room));
      refused_body_cut = piece.size() > room;
      return !refused_body_cut;
    }
    if (asked_to_stop() || !handlers.on_piece(piece)) {
      stopped = true;
      return false;
    }
    return true;
  };
  if (handlers.stop_while_waiting && handlers.stop_requested) {
    wire_handlers.cancelled = [&] {
      if (refused || !asked_to_stop()) return false;
      stopped = true;
      return true;
    };
  }

  const auto transport = seams().transport;
  auto head = transport->send_streaming(wire, wire_handlers);
  if (stopped) return StreamEnd::stopped;
  if (refused) {
    // A refusal whose body broke off is read as an empty body; one cut at the limit stands as read.
    if (!head && !refused_body_cut) refused_body.clear();
    return std::unexpected(StreamFailure{.kind = Kind::refused, .status = *refused, .body = std::move(refused_body)});
  }
  if (!head) {
    auto& error = head.error();
    if (!error.answer_started) return std::unexpected(StreamFailure{.kind = Kind::no_answer, .detail = error.detail});
    if (asked_to_stop()) return StreamEnd::stopped;
    return std::unexpected(StreamFailure{.kind = Kind::cut_off, .detail = std::move(error.detail)});
  }
  if (head->status < 200 || head->status > 299)
    return std::unexpected(StreamFailure{.kind = Kind::refused, .status = head->status});
  return StreamEnd::finished;
}

}  // namespace vantrel::api
