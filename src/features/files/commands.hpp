#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::files {

// The files and documents commands: workspace files and uploads, the logo, document requests,
// analyses and standing, cloud-drive pages and contents, and the document preview fetch.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::files
