#pragma once

// The WhatsApp commands: the default session's state, starting it, its QR code and logging it out,
// each through the gateway that runs beside the client.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "features/conversations/conversations.hpp"

namespace vantrel::features::messaging {

// Never a failure: `reachable` false when the gateway could not be reached.
Result<conversations::WhatsAppStatus> whatsapp_status();
Result<conversations::WhatsAppStatus> whatsapp_connect();
// "data:image/png;base64,..." or null when the gateway has no QR code to give.
Result<Json> whatsapp_qr();
Result<Json> whatsapp_disconnect();

}  // namespace vantrel::features::messaging
