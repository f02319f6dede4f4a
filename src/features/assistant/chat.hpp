#pragma once

// The assistant's replies and the AI drafts of messages, proxied as they are written: `ulo_chat` posts
// the page's payload and streams the reply's text to a channel; `ulo_chat_stop` asks a running reply to
// stop. The answer check and its sentences are shared with the voice and history requests.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"
#include "shell/app.hpp"
#include "shell/arguments.hpp"

namespace vantrel::features::assistant {

// One message of the `onChunk` channel, `kind` first: "text" with the next piece of the reply (never
// empty), or "done" alone once the reply has ended normally.
struct ChatChunk {
  std::string kind;
  std::optional<std::string> text;
  friend bool operator==(const ChatChunk&, const ChatChunk&) = default;
};
VANTREL_RECORD(ChatChunk, "ChatChunk", field("kind", &R::kind), field("text", &R::text).omit_none())

// The request ids whose replies were asked to stop, for the whole run. One lock guards the set and is
// held for one insertion or one removal, never across a wait or a send.
class ChatStreams {
 public:
  // Marks the id; an id already marked stays once.
  static void stop(std::string_view request_id);
  // Removes the id; true when it was marked.
  static bool take(std::string_view request_id);
};

// The text of `piece` that can be forwarded now. `carried` holds the start of a character whose other
// bytes have not come yet (at most three bytes) and is updated; each ill-formed part becomes one
// U+FFFD, as a lossy decode of the whole reply would give.
std::string decode_utf8_piece(std::string& carried, std::string_view piece);

// The sentence for an answer outside 200 to 299 other than 401: the platform's own message with the
// status, else "Ulo is unavailable ({status}).".
std::string ulo_unavailable_text(std::string_view body, int status);

inline constexpr std::string_view kUloSessionExpired = "Your session expired. Sign in again.";

// Streams the reply to `on_chunk`; null when it ended or was stopped, otherwise the sentence.
Result<void> ulo_chat(std::string request_id, Json payload, shell::Channel on_chunk, shell::App& app,
                      std::optional<std::string> path);

// Asks the reply with this id to stop at its next piece; answers null whether or not it runs.
void ulo_chat_stop(std::string request_id);

}  // namespace vantrel::features::assistant
