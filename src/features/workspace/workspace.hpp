#pragma once

// The workspace area as other areas see it: preference values by key, one integration's settings and
// the Zoom status, and the readers of mailbox, member, Zoom and contact-import answers.
// Other areas include this header, never the ones behind it.

#include "features/workspace/integrations.hpp"  // IWYU pragma: export
#include "features/workspace/preferences.hpp"   // IWYU pragma: export
#include "features/workspace/readers.hpp"       // IWYU pragma: export
