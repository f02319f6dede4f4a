#include "features/assistant/chat.hpp"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "api/app_request.hpp"
#include "api/app_session.hpp"
#include "api/app_stream.hpp"
#include "api/crm_session.hpp"
#include "context/endpoints.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"

namespace vantrel::features::assistant {

namespace {

constexpr std::string_view kChatRoute = "v1/ulo/chat";
constexpr std::string_view kDraftRoute = "v1/comms/drafts/ai";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// The platform may think for a long while before and between pieces; only a silence this long ends a
// reply. There is no limit on the whole reply.
constexpr std::chrono::seconds kReplyIdleLimit{180};

struct StopSet {
  std::mutex mutex;  // guards ids
  std::set<std::string, std::less<>> ids;
};

StopSet& stop_set() {
  static StopSet set;
  return set;
}

// Removes the id when the call ends however it ends, so that a stop meant for it does not outlive it.
class ForgetOnExit {
 public:
  explicit ForgetOnExit(std::string_view id) : id_(id) {}
  ~ForgetOnExit() { ChatStreams::take(id_); }
  ForgetOnExit(const ForgetOnExit&) = delete;
  ForgetOnExit& operator=(const ForgetOnExit&) = delete;

 private:
  std::string id_;
};

bool send_chunk(const shell::Channel& channel, const ChatChunk& chunk) {
  return channel.send_text(records::to_text(chunk));
}

}  // namespace

void ChatStreams::stop(std::string_view request_id) {
  auto& set = stop_set();
  std::lock_guard lock(set.mutex);
  set.ids.emplace(request_id);
}

bool ChatStreams::take(std::string_view request_id) {
  auto& set = stop_set();
  std::lock_guard lock(set.mutex);
  const auto it = set.ids.find(request_id);
  if (it == set.ids.end()) return false;
  set.ids.erase(it);
  return true;
}

std::string decode_utf8_piece(std::string& carried, std::string_view piece) {
  std::string joined;
  std::string_view bytes = piece;
  if (!carried.empty()) {
    joined = std::move(carried);
    joined.append(piece);
    bytes = joined;
  }
  carried.clear();

  std::string out;
  out.reserve(bytes.size());
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t bad = text::first_invalid_utf8(bytes.substr(pos));
    if (bad == std::string_view::npos) {
      out.append(bytes.substr(pos));
      break;
    }
    out.append(bytes.substr(pos, bad));
    pos += bad;
    const auto step = text::decode_utf8(bytes, pos);
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    // A sequence with a proper lead byte that runs to the end of the piece is only cut short: its
    // remaining bytes come with the next piece.
    if (lead >= 0xC2 && lead <= 0xF4 && pos + step.length == bytes.size()) {
      carried.assign(bytes.substr(pos));
      break;
    }
    out.append(kReplacement);
    pos += step.length;
  }
  return out;
}

std::string ulo_unavailable_text(std::string_view body, int status) {
  if (auto message = api::error_body_message(body)) return fmt::format("{} ({})", *message, status);
  return fmt::format("Ulo is unavailable ({}).", status);
}

Result<void> ulo_chat(std::string request_id, Json payload, shell::Channel on_chunk, shell::App& app,
                      std::optional<std::string> path) {
  const std::string route = path.value_or(std::string(kChatRoute));
  if (route != kChatRoute && route != kDraftRoute) return fail("That is not a route Ulo streams from.");
  const ForgetOnExit forget(request_id);

  if (!api::app_access_token(app)) return fail("Sign in to use Ulo.");
  if (!context::app_api_base_url()) return fail(std::string(context::kNotConfigured));
  std::optional<std::string> crm_token;
  if (route == kChatRoute && !api::is_app_session(app)) crm_token = api::crm_access_token(app);

  api::StreamRequest request{.method = net::Method::post, .route = route, .json_body = json::write(payload)};
  if (crm_token) request.headers.add("X-CRM-Authorization", fmt::format("Bearer {}", *crm_token));
  request.read_timeout = kReplyIdleLimit;

  std::string carried;
  api::StreamHandlers handlers;
  handlers.read_refused_body = true;
  handlers.stop_requested = [&request_id] { return ChatStreams::take(request_id); };
  handlers.on_piece = [&](std::string_view piece) {
    const std::string text = decode_utf8_piece(carried, piece);
    // A page that stopped listening does not end the reply: it is read to its end, stop or error.
    if (!text.empty()) send_chunk(on_chunk, ChatChunk{.kind = "text", .text = text});
    return true;
  };

  auto end = api::stream_app_request(app, request, handlers);
  if (end) {
    // Bytes of a character that never completed are dropped without a replacement.
    if (*end == api::StreamEnd::finished) send_chunk(on_chunk, ChatChunk{.kind = "done"});
    return {};
  }
  using Kind = api::StreamFailure::Kind;
  const auto& failure = end.error();
  switch (failure.kind) {
    case Kind::signed_out:
      return fail("Sign in to use Ulo.");
    case Kind::not_configured:
      return fail(std::string(context::kNotConfigured));
    case Kind::no_answer:
      return fail(fmt::format("Ulo could not be reached: {}", failure.detail));
    case Kind::refused:
      if (failure.status == 401) return fail(std::string(kUloSessionExpired));
      return fail(ulo_unavailable_text(failure.body, failure.status));
    case Kind::cut_off:
      return fail(fmt::format("Ulo's reply was cut off: {}", failure.detail));
  }
  return {};
}

void ulo_chat_stop(std::string request_id) {
  ChatStreams::stop(request_id);
}

}  // namespace vantrel::features::assistant
