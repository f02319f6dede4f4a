#pragma once

// The conversations area as other areas see it: the conversation client and its records, shared
// inboxes, dialable numbers and call entries, the automated e-mails, the Zoom and Twilio settings and
// the WhatsApp gateway. The messaging, inboxes, threads and deals areas build on these.
// Other areas include this header, never the ones behind it.

#include "features/conversations/automated_emails.hpp"      // IWYU pragma: export
#include "features/conversations/calls.hpp"                 // IWYU pragma: export
#include "features/conversations/client.hpp"                // IWYU pragma: export
#include "features/conversations/inboxes.hpp"               // IWYU pragma: export
#include "features/conversations/integration_settings.hpp"  // IWYU pragma: export
#include "features/conversations/records.hpp"               // IWYU pragma: export
#include "features/conversations/whatsapp.hpp"              // IWYU pragma: export
