#pragma once

// Reading an absolute, hierarchical URL ("scheme://host/...") into its parts with libcurl's URL parser.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

struct Curl_URL;

namespace vantrel::net {

// Frees a libcurl URL handle: std::unique_ptr<CURLU, UrlDeleter>.
struct UrlDeleter {
  void operator()(Curl_URL* url) const;
};

struct UrlParts {
  std::string scheme;               // lower-case, e.g. "https"
  std::string host;                 // as written, without brackets for IPv6
  std::optional<std::string> port;  // only when the URL names one
  std::string path;                 // starts with "/"; "/" when the URL has none
  std::string query;                // after "?", without it; empty when there is none
  std::optional<std::string> fragment;  // after "#", without it; only when the URL has one
  bool has_credentials = false;     // a user name or a password before the host
};

// The parts of an absolute URL, or curl's description of why it does not parse.
Result<UrlParts> parse_url(std::string_view url);

}  // namespace vantrel::net
