#pragma once

// The servicing area as other areas see it: the bank-link page and its hand-back (accounting), a
// deal's payments and schedules (deals, underwriting) and the ledger's shape conversion (the credit
// suite).
// Other areas include this header, never the ones behind it.

#include "features/servicing/bank_link.hpp"   // IWYU pragma: export
#include "features/servicing/deal_reads.hpp"  // IWYU pragma: export
#include "features/servicing/ledger.hpp"      // IWYU pragma: export
