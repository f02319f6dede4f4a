#pragma once

// The files area as other areas see it: the upload through a file listing (deals, boards), the cloud
// drive export and the shared Google sheet (the workspace's workbook import).
// Other areas include this header, never the ones behind it.

#include "features/files/cloud_files.hpp"   // IWYU pragma: export
#include "features/files/google_sheet.hpp"  // IWYU pragma: export
#include "features/files/uploads.hpp"       // IWYU pragma: export
