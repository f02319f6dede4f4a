#include "app/sip/response_route.hpp"

#include <belle-sip/belle-sip.h>
#include <dlfcn.h>
#include <strings.h>

#include <string>

// Declared only in the library's private headers.
extern "C" belle_sip_hop_t* belle_sip_hop_new(const char* transport, const char* cname, const char* host,
                                              int port);

namespace vantrel::sip {
namespace {

// Set at registration, read while the library sends a response; both on the engine's thread.
std::string route_host;
int route_port = 0;

}  // namespace

void set_response_route(std::string_view host, int port) {
  route_host = std::string(host);
  route_port = port;
}

}  // namespace vantrel::sip

// The library finds the hop of every response it sends through this one exported function, called
// through its symbol table; this module, loaded before the library in its own lookup scope,
// defines it in the library's place and hands every other response to the library's own.
extern "C" __attribute__((visibility("default"))) belle_sip_hop_t* belle_sip_response_get_return_hop(
    belle_sip_response_t* response) {
  using Original = belle_sip_hop_t* (*)(belle_sip_response_t*);
  static const auto original =
      reinterpret_cast<Original>(::dlsym(RTLD_NEXT, "belle_sip_response_get_return_hop"));
  using vantrel::sip::route_host;
  const auto* via = BELLE_SIP_HEADER_VIA(belle_sip_message_get_header(BELLE_SIP_MESSAGE(response), "via"));
  if (via != nullptr && !route_host.empty() &&
      ::strcasecmp(belle_sip_header_via_get_transport(via), "TLS") == 0) {
    belle_sip_hop_t* hop = belle_sip_hop_new("tls", nullptr, route_host.c_str(), vantrel::sip::route_port);
    belle_sip_object_ref(hop);  // the caller owns one reference, as to the library's own hop
    return hop;
  }
  return original != nullptr ? original(response) : nullptr;
}
