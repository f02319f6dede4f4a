#pragma once

// The definitions area as other areas see it: the requests on pages, rows and definitions that every
// area with definitions sends, the record kinds and where each is kept, the overview layouts, the lead
// record and the task requests.
// Other areas include this header, never the ones behind it.

#include "features/definitions/batch_answers.hpp"        // IWYU pragma: export
#include "features/definitions/bulk_writes.hpp"          // IWYU pragma: export
#include "features/definitions/definition_requests.hpp"  // IWYU pragma: export
#include "features/definitions/layouts.hpp"              // IWYU pragma: export
#include "features/definitions/leads.hpp"                // IWYU pragma: export
#include "features/definitions/library_root.hpp"         // IWYU pragma: export
#include "features/definitions/pages.hpp"                // IWYU pragma: export
#include "features/definitions/record_actions.hpp"       // IWYU pragma: export
#include "features/definitions/record_kinds.hpp"         // IWYU pragma: export
#include "features/definitions/requests.hpp"             // IWYU pragma: export
#include "features/definitions/task_requests.hpp"        // IWYU pragma: export
