#pragma once

// The underwriting area as other areas see it: the credit suite's checks and answer helpers, which the
// deal outcome reads through.
// Other areas include this header, never the ones behind it.

#include "features/underwriting/credit_suite.hpp"  // IWYU pragma: export
