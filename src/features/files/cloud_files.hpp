#pragma once

// Cloud-drive files read through the platform. The workspace's workbook import builds on the export.

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::files {

// GET v1/drive/files/{id}/export?format={format}[&gid={gid}], the gid trimmed and left out when blank:
// the answer's `data`, or null when it has none.
Result<Json> export_drive_file(shell::App& app, std::string_view file_id, std::string_view format,
                               std::optional<std::string_view> gid);

}  // namespace vantrel::features::files
