#pragma once

// Compressed answers a test hands the fake platform itself (the fake never compresses on its own):
// `.reply(200, gzip(body)).header("Content-Encoding", "gzip")`.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel::testing {

// `bytes` in a content coding: "gzip", "deflate" (zlib-wrapped, as named), "raw-deflate" (bare, as
// some servers send it), "br" or "zstd".
std::string compress(std::string_view coding, std::string_view bytes);
std::string gzip(std::string_view bytes);

// A stream in `coding` that decodes to at least `size` zero bytes, made without holding them: a
// bomb. Its end may be missing (a decoder that reads it whole has gone far past any cap already).
std::string compressed_zeros(std::string_view coding, std::uint64_t size);

}  // namespace vantrel::testing
