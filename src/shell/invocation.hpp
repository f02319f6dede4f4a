#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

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

// Answers one call exactly once: a second answer, from any thread, is dropped.
class Reply {
 public:
  using Sink = std::function<void(bool ok, std::string json)>;

  Reply() = default;
  explicit Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(std::string json) const { answer(true, std::move(json)); }
  void reject(std::string json) const { answer(false, std::move(json)); }
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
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

// One call of an application command, taken over whole by the dispatcher.
struct Invocation {
  std::string name;
  Payload payload = std::string("{}");
  CallingWebView caller;
  Reply reply;
  ChannelSender channel_sender;
};

}  // namespace vantrel::shell
