#include "shell/shell_commands.hpp"

namespace vantrel::shell {

std::atomic<uint64_t>& live_stream_generation() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}

namespace {

void live_stop() { live_stream_generation().fetch_add(1, std::memory_order_seq_cst); }

}  // namespace

void register_shell_commands(CommandTable& t) {
  t.sync("live_stop", live_stop, {});
}

}  // namespace vantrel::shell
