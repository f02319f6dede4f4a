/*
 * Carries the answer to a page's command back at most once, and holds the address, label and
 * event-name checks that hosts share. Copies of a reply point to one State, whose done flag is
 * swapped atomically: the call that flips it first delivers. If no call did, State's destructor
 * sends the rejection when the last copy goes.
 */
#include "platform/window_host.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <atomic>

namespace vantrel::platform {

struct CommandReply::State {
  State(Deliver d, DeliverBytes b, DeliverText t)
      : deliver(std::move(d)), deliver_bytes(std::move(b)), deliver_text(std::move(t)) {}
  // The page is answered from here when every copy of the reply was dropped unanswered.
  ~State() {
    if (!done.exchange(true) && deliver) deliver(false, std::string(kUnansweredCommand));
  }
  Deliver deliver;
  DeliverBytes deliver_bytes;
  DeliverText deliver_text;
  std::atomic<bool> done{false};
};

CommandReply::CommandReply(Deliver deliver, DeliverBytes bytes, DeliverText text)
    : state_(std::make_shared<State>(std::move(deliver), std::move(bytes), std::move(text))) {}

bool CommandReply::resolve(json::TextSource text) const {
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->deliver_text) {
    state_->deliver_text(std::move(text));
  } else if (state_->deliver) {
    state_->deliver(true, std::move(text).text());
  }
  // True means this call claimed the answer, even when no delivery function was given.
  return true;
}

bool CommandReply::resolve_bytes(std::string bytes) const {
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->deliver_bytes) {
    state_->deliver_bytes(std::move(bytes));
  } else if (state_->deliver) {
    state_->deliver(false, R"("This caller cannot take a binary answer.")");
  }
  return true;
}

bool CommandReply::answer(bool ok, std::string json) const {
  if (!state_ || state_->done.exchange(true)) return false;
  if (state_->deliver) state_->deliver(ok, std::move(json));
  return true;
}

bool CommandReply::answered() const {
  // A default-made reply has no state and counts as answered, since nothing can be delivered
  // through it.
  return !state_ || state_->done.load();
}

std::string app_page_uri(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  std::string uri(kAppOrigin);
  uri.push_back('/');
  uri.append(page);
  return uri;
}

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  if (uri.size() == kAppOrigin.size()) return true;
  const char next = uri[kAppOrigin.size()];
  return next == '/' || next == '?' || next == '#';
}

Result<void> check_label_free(const WindowHost& host, std::string_view label) {
  if (host.has_window(label)) return fail("a window labelled " + std::string(label) + " already exists");
  return {};
}

Result<void> WindowHost::retry_stopped_page(std::string_view label) {
  return check_window_exists(*this, label);
}

Result<void> check_window_exists(const WindowHost& host, std::string_view label) {
  if (!host.has_window(label)) return no_window(label);
  return {};
}

std::unexpected<Failure> no_window(std::string_view label) {
  return fail("no window labelled " + std::string(label));
}

Result<void> check_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // Moves i past one code point and sets c negative on malformed UTF-8, which then skips the
    // property test and fails the name. An empty name never enters the loop and is accepted.
    U8_NEXT(bytes, i, length, c);
    bool ok = c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok && c >= 0) {
      const auto type = u_charType(c);
      ok = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
           type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    }
    if (!ok) return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return {};
}

}  // namespace vantrel::platform
