#pragma once

#include <nlohmann/json.hpp>

namespace vantrel {

// The in-memory JSON value. Objects keep their keys in ascending byte order and numbers keep
// signed, unsigned and floating kinds apart. Only our own reader and writers (core/json/) turn
// it into or out of text: the library's own parse and dump word things differently.
using Json = nlohmann::json;

}  // namespace vantrel
