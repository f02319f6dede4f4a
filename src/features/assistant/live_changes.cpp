#include "features/assistant/live_changes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "api/app_request.hpp"
#include "api/app_stream.hpp"
#include "context/endpoints.hpp"
#include "core/text.hpp"
#include "core/json/reader.hpp"
#include "shell/channel_burst.hpp"

namespace vantrel::features::assistant {

namespace {

std::atomic<uint64_t> generation{0};

constexpr std::string_view kSignIn = "Sign in to see changes as they happen.";
// A server that never ends an event must not grow the pending text without bound.
constexpr size_t kMaxPendingBytes = 1024 * 1024;

// Cuts the body into blocks at each pair of line feeds, or at a blank line between lines ended by CR LF
// (a server that ends its lines that way would otherwise never end a block). Cutting happens on the
// bytes and each block is decoded whole, so a character split between two pieces arrives intact.
class EventBlocks {
 public:
  void append(std::string_view piece) {
    // What earlier blocks took is let go once per piece, not once per block: a piece holds many.
    pending_.erase(0, taken_);
    scanned_ -= std::min(scanned_, taken_);
    taken_ = 0;
    pending_.append(piece);
  }

  std::optional<std::string> next() {
    const std::string_view rest = std::string_view(pending_).substr(taken_);
    const size_t from = scanned_ - taken_;
    size_t end = std::string_view::npos;
    if (const size_t at = rest.find("\n\n", from); at != std::string_view::npos) end = at + 2;
    // A CR LF pair can only end a block sooner when it lies before the first pair of line feeds.
    const std::string_view before = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
    if (const size_t at = before.find("\r\n\r\n", from); at != std::string_view::npos)
      end = std::min(end, at + 4);
    if (end == std::string_view::npos) {
      // The next piece may complete a block end that starts within the last three bytes seen.
      scanned_ = taken_ + (rest.size() < 3 ? 0 : rest.size() - 3);
      return std::nullopt;
    }
    const std::string_view block = rest.substr(0, end);
    taken_ += end;
    scanned_ = taken_;
    return text::utf8_lossy(block);
  }

  size_t pending_bytes() const { return pending_.size() - taken_; }

 private:
  std::string pending_;
  size_t taken_ = 0;    // bytes at the front already given out as blocks
  size_t scanned_ = 0;  // where the search for the next pair resumes
};

}  // namespace

uint64_t LiveGeneration::current() {
  return generation.load();
}

void LiveGeneration::advance() {
  generation.fetch_add(1);
}

std::optional<LiveChange> parse_live_event(std::string_view block) {
  std::optional<std::string_view> data;
  while (!block.empty()) {
    const size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("data: ")) {
      data = line.substr(6);
      break;
    }
  }
  if (!data) return std::nullopt;
  const auto value = json::parse(*data);
  if (!value || !value->is_object()) return std::nullopt;
  const auto tables = value->find("tables");
  if (tables == value->end() || !tables->is_array()) return std::nullopt;
  LiveChange change;
  for (const auto& name : *tables) {
    if (name.is_string()) change.tables.push_back(name.get<std::string>());
  }
  if (change.tables.empty()) return std::nullopt;
  return change;
}

Result<void> live_changes(shell::Channel on_event, shell::App& app) {
  // Read before anything else, so that a live_stop made while this call still connects ends it.
  const uint64_t began = LiveGeneration::current();

  EventBlocks blocks;
  std::optional<std::string> overflow;
  api::StreamRequest request{.route = "v1/live", .headers = {{"Accept", "text/event-stream"}}};
  api::StreamHandlers handlers;
  // A page that no longer listens ends the stream, also while the platform sends only keep-alives.
  handlers.stop_requested = [began, &on_event] {
    return LiveGeneration::current() != began || !on_event.listening();
  };
  handlers.stop_while_waiting = true;
  handlers.on_piece = [&](std::string_view piece) {
    {
      // The events of one piece go to a reader together.
      const shell::ChannelBurst burst;
      blocks.append(piece);
      while (auto block = blocks.next()) {
        auto change = parse_live_event(*block);
        if (change && !on_event.send_text(records::to_text(*change))) return false;
      }
    }
    if (blocks.pending_bytes() > kMaxPendingBytes) {
      overflow = fmt::format("an event went on for more than {} bytes without ending.", kMaxPendingBytes);
      return false;
    }
    // The burst's events went out as it ended: a reader that refused them ends the stream now.
    return on_event.listening();
  };

  auto end = api::stream_app_request(app, request, handlers);
  if (overflow) return fail(fmt::format("Live changes were cut off: {}", *overflow));
  if (end) return {};
  using Kind = api::StreamFailure::Kind;
  const auto& failure = end.error();
  switch (failure.kind) {
    case Kind::signed_out:
      return fail(std::string(kSignIn));
    case Kind::not_configured:
      return fail(std::string(context::kNotConfigured));
    case Kind::no_answer:
      return fail(fmt::format("Live changes could not connect: {}", failure.detail));
    case Kind::refused:
      return fail(fmt::format("Live changes were refused ({}).", failure.status));
    case Kind::cut_off:
      return fail(fmt::format("Live changes were cut off: {}", failure.detail));
  }
  return {};
}

}  // namespace vantrel::features::assistant
