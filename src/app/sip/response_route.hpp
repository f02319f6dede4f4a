#pragma once

// Where the phone's responses to the service's requests go. The SIP library sends a response over
// TLS to the address the request's top Via names, opening a new connection when none to it is
// open; a service behind a TCP load balancer or a port forward names an address the phone cannot
// reach (or reach under the service's name), and every answer to it is lost. The phone keeps one
// connection to its service, the one it registered over: responses go back over it, and over a
// new connection to the same address when it has closed. Part of the SIP core module.

#include <string_view>

namespace vantrel::sip {

// The service's address as the registration reaches it; until set, the library's own choice holds.
void set_response_route(std::string_view host, int port);

}  // namespace vantrel::sip
