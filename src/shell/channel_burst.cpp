/*
 * Collects text per thread: the outermost object gathers it and writes it out at the size limit,
 * when the writer changes, or on destruction.
 */
#include "shell/channel_burst.hpp"

namespace vantrel::shell {

namespace {

thread_local ChannelBurst* t_burst = nullptr;

}  // namespace

ChannelBurst::ChannelBurst() : outermost_(t_burst == nullptr) {
  if (outermost_) t_burst = this;
}

ChannelBurst::~ChannelBurst() {
  if (!outermost_) return;
  // Cleared before the last write, so code which that write calls finds no burst here.
  t_burst = nullptr;
  write_gathered();
}

ChannelBurst* ChannelBurst::on_this_thread() {
  return t_burst;
}

void ChannelBurst::gather(std::string_view text, void (*write)(std::string_view)) {
  if (write_ != write) write_gathered();
  write_ = write;
  if (text_.capacity() < kChannelBurstBytes) text_.reserve(kChannelBurstBytes);
  text_ += text;
  if (text_.size() >= kChannelBurstBytes) write_gathered();
}

void ChannelBurst::write_gathered() {
  if (text_.empty() || write_ == nullptr) return;
  write_(text_);
  text_.clear();
}

}  // namespace vantrel::shell
