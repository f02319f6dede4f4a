#pragma once

// The failure of a Zoom connect that finished in the background, kept until the next Zoom status read
// reports it once. Process-wide; starts empty at every start.

#include <optional>
#include <string>

namespace vantrel::api {

// Replaces whatever text was waiting.
void set_zoom_connect_error(std::string text);
// The waiting text, if any; the slot is empty afterwards, so a text is handed out at most once.
std::optional<std::string> take_zoom_connect_error();

}  // namespace vantrel::api
