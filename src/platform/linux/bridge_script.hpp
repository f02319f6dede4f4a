#pragma once

#include <string>
#include <string_view>

#include "core/json/text_source.hpp"

namespace vantrel::platform::gtk {

// The name of the script message handler the bootstrap posts to.
inline constexpr const char* kBridgeHandlerName = "vantrel";

// The bootstrap script injected at document start into the top frame of every page, holding this
// run's invocation key. It installs the bridge only on pages of the application's own origin.
std::string bridge_bootstrap(std::string_view invocation_key);

// Script that hands an answer to the page: settles the call `call_id`.
std::string bridge_reply_script(std::string_view call_id, bool ok, std::string_view json);
// The same for a resolved answer, written into the script as it is written.
std::string bridge_reply_script(std::string_view call_id, const json::TextSource& json);
// Resolves the page's call with an ArrayBuffer of the bytes. A script can only carry text, so the
// bytes travel in base64, which the page turns back into bytes; they are never read as JSON.
std::string bridge_bytes_reply_script(std::string_view call_id, std::string_view bytes);

// Script that hands an event to the page.
std::string bridge_event_script(std::string_view name, std::string_view payload_json);

// A fresh random invocation key, 32 hexadecimal digits.
std::string new_invocation_key();

}  // namespace vantrel::platform::gtk
