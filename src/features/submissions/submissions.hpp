#pragma once

// The submissions area as other areas see it: the record-transition request the offer actions send.
// Other areas include this header, never the ones behind it.

#include "features/submissions/requests.hpp"  // IWYU pragma: export
