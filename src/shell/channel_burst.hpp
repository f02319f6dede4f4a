#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::shell {

// The messages a command sends on one thread in a burst (the events of one piece of a stream): a sink
// that writes them to a stream gathers them while the burst lasts and writes them together as it ends,
// so the reader is woken once for the burst rather than once a message. Nothing is held back longer
// than the burst itself, and never more than kChannelBurstBytes. A burst opened inside another is part
// of it; a sink that sends each message on its own (the page's) ignores bursts.
class ChannelBurst {
 public:
  static constexpr std::size_t kChannelBurstBytes = 64 * 1024;

  ChannelBurst();
  ~ChannelBurst();
  ChannelBurst(const ChannelBurst&) = delete;
  ChannelBurst& operator=(const ChannelBurst&) = delete;

  // For a sink: the burst open on the calling thread, or none.
  static ChannelBurst* on_this_thread();
  // Gathers `text`, which `write` (the same sink's for every call) writes with the rest.
  void gather(std::string_view text, void (*write)(std::string_view));

 private:
  void write_gathered();

  bool outermost_ = false;
  std::string text_;
  void (*write_)(std::string_view) = nullptr;
};

}  // namespace vantrel::shell
