#pragma once

// The deals area as other areas see it: deal links and edits, a deal's reads, its page rows, offers as
// rows, reading a row by what its columns mean, and the suggestion readers. The deal desk and the
// blasts areas build on these.
// Other areas include this header, never the ones behind it.

#include "features/deals/deal_links.hpp"   // IWYU pragma: export
#include "features/deals/deal_reads.hpp"   // IWYU pragma: export
#include "features/deals/deal_views.hpp"   // IWYU pragma: export
#include "features/deals/offers.hpp"       // IWYU pragma: export
#include "features/deals/row_cells.hpp"    // IWYU pragma: export
