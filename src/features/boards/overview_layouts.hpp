#pragma once

#include "records/layouts.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::boards {

// The facility overview table's column layouts, kept for the user and for the whole workspace.
Result<records::OverviewLayouts> get_overview_layout(std::optional<std::string> view, shell::App& app);
Result<Json> save_overview_layout(std::vector<std::string> order, shell::BoolMap visibility,
                                  std::string scope, std::optional<std::string> view, shell::App& app);
Result<Json> reset_overview_layout(std::string scope, std::optional<std::string> view, shell::App& app);

}  // namespace vantrel::features::boards
