#pragma once

// The accounting area as other areas see it: its value rules.
// Other areas include this header, never the ones behind it.

#include "features/accounting/values.hpp"  // IWYU pragma: export
