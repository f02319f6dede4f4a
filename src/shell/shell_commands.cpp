#include "shell/shell_commands.hpp"

#include "api/endpoints.hpp"

namespace vantrel::shell {

std::atomic<uint64_t>& live_stream_generation() {
  static std::atomic<uint64_t> generation{0};
  return generation;
}

namespace {

void live_stop() { live_stream_generation().fetch_add(1, std::memory_order_seq_cst); }
std::string get_crm_url() { return api::crm_url(); }
std::string get_portal_url() { return api::portal_url(); }

}  // namespace

void register_shell_commands(CommandTable& t) {
  t.sync("live_stop", live_stop, {});
  t.sync("get_crm_url", get_crm_url, {});
  t.sync("get_portal_url", get_portal_url, {});
}

}  // namespace vantrel::shell
