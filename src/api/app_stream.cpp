#include "api/app_stream.hpp"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>

#include "api/app_request.hpp"
#include "api/app_session.hpp"
#include "context/endpoints.hpp"

namespace vantrel::api {

namespace {

// How often a stream that waits looks at the data folder's session record: nothing tells a runner of
// another program's sign-out or sign-in there, and a window may not be told of it either.
constexpr auto kFolderLookEvery = std::chrono::milliseconds(500);

// The session a stream's request is sent in, as this program and the data folder hold it when the
// stream begins. A sign-out or sign-in since, here or by another program on the folder, ends it: the
// stream belongs to that session, and nothing of it goes on once the session has.
class StreamSession {
 public:
  explicit StreamSession(shell::App& app) : app_(app) {
    auto state = shell::lock_state(app);
    origin_ = SessionOrigin{state->session_epoch, state->stored_session};
    folder_ = state.data_folder();
  }

  // Whether the session has ended. The folder's record is read at once with `look_now`, else at most
  // every kFolderLookEvery.
  bool ended(bool look_now) {
    if (shell::lock_state(app_)->session_epoch != origin_.epoch) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!look_now && now - looked_at_ < kFolderLookEvery) return false;
    looked_at_ = now;
    return !folder_holds(folder_, origin_);
  }

 private:
  shell::App& app_;
  SessionOrigin origin_;
  std::filesystem::path folder_;
  std::chrono::steady_clock::time_point looked_at_{};
};

}  // namespace

std::expected<StreamEnd, StreamFailure> stream_app_request(shell::App& app, const StreamRequest& request,
                                                           const StreamHandlers& handlers) {
  using Kind = StreamFailure::Kind;
  // Taken before the token, so that a sign-out while the token is renewed ends the stream too.
  StreamSession session(app);
  auto token = app_access_token(app);
  if (!token || session.ended(true)) return std::unexpected(StreamFailure{.kind = Kind::signed_out});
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
    // A piece that comes after the session ended is dropped: none of it reaches a reader.
    if (asked_to_stop() || session.ended(true) || !handlers.on_piece(piece)) {
      stopped = true;
      return false;
    }
    return true;
  };
  // The session's end is looked for while the platform is quiet too, whatever the caller asks.
  const bool stop_while_waiting = handlers.stop_while_waiting && handlers.stop_requested;
  wire_handlers.cancelled = [&] {
    if (refused) return false;
    if (!(stop_while_waiting && asked_to_stop()) && !session.ended(false)) return false;
    stopped = true;
    return true;
  };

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
    if (asked_to_stop() || session.ended(true)) return StreamEnd::stopped;
    return std::unexpected(StreamFailure{.kind = Kind::cut_off, .detail = std::move(error.detail)});
  }
  if (head->status < 200 || head->status > 299)
    return std::unexpected(StreamFailure{.kind = Kind::refused, .status = head->status});
  return StreamEnd::finished;
}

}  // namespace vantrel::api
