#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vantrel::api {

// A text member trimmed of Unicode white space; empty when missing or not text.
std::string json_trimmed_str(const Json& object, std::string_view key);

}  // namespace vantrel::api
