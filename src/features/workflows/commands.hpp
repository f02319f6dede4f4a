#pragma once

#include "shell/command_table.hpp"

namespace vantrel::features::workflows {

// The workflows page and builder: workflows, the builder's palette, and workflow runs.
void register_commands(shell::CommandTable& table);

}  // namespace vantrel::features::workflows
