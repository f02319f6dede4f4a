#pragma once

// Bytes as Base64 text in the standard alphabet with "=" padding, as data URLs and JSON carry them.

#include <string>
#include <string_view>

namespace vantrel {

std::string base64_encode(std::string_view bytes);

}  // namespace vantrel
