#pragma once

// The URL standard's parse of an absolute URL with a special scheme (ftp, http, https, ws, wss): what a
// browser would make of a pasted link. It removes tabs and newlines, reads "\" as "/", skips extra
// slashes after the scheme, drops user information, runs the host through UTS #46 (ICU) or the
// IPv4/IPv6 parsers, checks the port and resolves "." and ".." segments (also written with "%2e").
// No I/O. Only the parts a link check needs are kept; the parsed form is not meant to be sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::url {

struct SpecialUrl {
  std::string scheme;  // lower-cased
  std::string host;    // a domain in ASCII (UTS #46); IPv4 and "[IPv6]" hosts kept as typed
  std::optional<uint16_t> port;  // none when absent or the scheme's default
  std::string path;    // "/" and the segments, dot segments resolved; percent escapes kept
};

// None when the text is not a valid absolute URL of a special scheme other than file.
std::optional<SpecialUrl> parse_special_url(std::string_view text);

}  // namespace vantrel::url
