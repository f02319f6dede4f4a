#pragma once

// A line the web interface sends to the log. It sits here, below both the log and the record layer,
// because the log writes it and the record layer reads it from a command's arguments.

#include <string>

namespace vantrel::log {

// The level is the interface's own word; the log maps it to one of its levels.
struct RendererLine {
  std::string level;
  std::string message;
};

}  // namespace vantrel::log
