#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/text_source.hpp"

namespace vantrel::shell {

// The call's payload as the page sent it: JSON text (normally an object of camelCase keys), or
// raw bytes, which no argument reader can use.
struct RawBytes {
  std::vector<uint8_t> bytes;
};
using Payload = std::variant<std::string, RawBytes>;

// The web view whose page made the call. Every web view here is its window's own, so the
// calling window has the same label.
struct CallingWebView {
  std::string label;
  // Whether the page that called is one of the application's own (served from its origin).
  bool local = true;
};

struct CallingWindow {
  std::string label;
};

// A command's answer given as raw bytes rather than a value: the reply hands them on as they are.
struct BytesAnswer {
  std::string bytes;
};

// Answers one call exactly once: a second answer, from any thread, is dropped. Most answers are JSON
// text; a command may instead answer with raw bytes (a page's row slice), which go to the bytes sink
// untouched: nothing decodes, re-encodes or logs them on the way.
//
// A command's value comes as a text not yet written. A caller with a text sink writes it where it
// goes, once (the runner, straight to its output); for any other it is written as a string.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;
  using BytesSink = std::function<void(std::string bytes)>;
  using TextSink = std::function<void(json::TextSource text)>;

  Reply() = default;
  explicit Reply(Sink sink, BytesSink bytes = {}, TextSink text = {})
      : state_(std::make_shared<State>(std::move(sink), std::move(bytes), std::move(text))) {}

  void resolve(std::string json) const { answer(true, std::move(json)); }
  void reject(std::string json) const { answer(false, std::move(json)); }
  void resolve(json::TextSource text) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->text) {
      state_->text(std::move(text));
    } else {
      state_->sink(true, std::move(text).text());
    }
  }
  void resolve_bytes(std::string bytes) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->bytes) {
      state_->bytes(std::move(bytes));
    } else {
      // A caller that cannot take bytes is a fault of its wiring, not of the command.
      state_->sink(false, R"("This caller cannot take a binary answer.")");
    }
  }
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    State(Sink s, BytesSink b, TextSink t) : sink(std::move(s)), bytes(std::move(b)), text(std::move(t)) {}
    Sink sink;
    BytesSink bytes;
    TextSink text;
    std::atomic<bool> done{false};
  };
  void answer(bool ok, std::string json) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->sink(ok, std::move(json));
  }
  std::shared_ptr<State> state_;
};

// Sends one message of a stream back to the calling page, through the callback the page named.
// False once the page is known to listen no more (its window is gone).
using ChannelSender = std::function<bool(uint32_t channel, std::string json)>;
// Whether the calling page still listens, asked without sending: a stream that waits for its next
// message learns so of a page, or a reader, that has gone.
using ChannelListening = std::function<bool()>;

// One call of an application command, taken over whole by the dispatcher.
struct Invocation {
  std::string name;
  Payload payload = std::string("{}");
  CallingWebView caller;
  Reply reply;
  ChannelSender channel_sender;
  // None: the page counts as listening until a send says otherwise.
  ChannelListening channel_listening;
  // The session counter as the page's call found it (request_session.hpp); none for a call no page
  // made (the runner's command).
  std::optional<uint64_t> session;
};

}  // namespace vantrel::shell
