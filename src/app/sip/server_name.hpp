#pragma once

// Whether a server certificate names the host the engine connected to. The SIP library's own check
// compares the host against every alternative name as text, whatever the entry's type, and so
// refuses a certificate that names an IP address as an IP entry; this one keeps the entry types
// apart. Part of the SIP core module.

#include <span>
#include <string_view>

namespace vantrel::sip {

// An IP address (v4 or v6) matches only an IP entry of the certificate's alternative names; a host
// name matches only a DNS entry (a wildcard standing for the whole left-most label included). The
// subject's common name counts only for a host name, and only when the certificate holds no
// alternative names at all. `der` is the certificate as sent; anything unreadable names nothing.
bool certificate_names(std::span<const unsigned char> der, std::string_view host);

}  // namespace vantrel::sip
