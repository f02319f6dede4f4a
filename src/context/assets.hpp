#pragma once

// Serving the embedded web interface under the application's own origin: resolving a requested
// path to an asset, decompressing it, and giving each served page its content security policy
// with fresh nonces and the script hashes of the table.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "context/asset_table.hpp"
#include "context/config.hpp"

namespace vantrel::context {

// The tokens a page carries where the shell writes a nonce; the front end's build uses the same.
inline constexpr std::string_view kScriptNoncePlaceholder = "__VANTREL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VANTREL_STYLE_NONCE__";

// One nonce per call. Served pages use the operating system's cryptographic random source; tests
// may pass their own.
using NonceSource = std::function<uint64_t()>;
uint64_t system_nonce();

struct ServedAsset {
  std::string key;  // the asset that answered, e.g. "/index.html" for "/settings"
  std::string body;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // HTML pages only
};

// The uncompressed bytes of one asset; nothing when the content is not one complete brotli stream.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

// Asset lookup by exact key: the uncompressed bytes, or nothing.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key);

// Answers a request for `path` (the address's path, without query or fragment). Every path is
// answered while the table holds "/index.html"; nothing only when no candidate was found.
std::optional<ServedAsset> serve_asset(const AssetTable& table, const ContentSecurityPolicy& policy,
                                       std::string_view path, const NonceSource& nonce = system_nonce);

}  // namespace vantrel::context
