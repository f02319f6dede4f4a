/*
 * Answers the lender listing by finding the workspace's lenders page, fetching its rows and
 * turning them into Lender records, handing back the first failure it meets.
 */
#include <optional>
#include <vector>

#include "features/deals/command_groups.hpp"
#include "features/deals/deal_row.hpp"
#include "features/deals/lenders.hpp"
#include "features/deals/listed_rows.hpp"
#include "features/definitions/definitions.hpp"
#include "shell/app.hpp"

namespace vantrel::features::deals {

// The platform is asked for the same rows either way; the active filter runs here.
Result<std::vector<Lender>> list_lenders(std::optional<bool> include_inactive, shell::App& app) {
  auto definition = definitions::page_for_key<records::BoardDefinition>(
      app, "lenders", "This workspace has no Lenders page installed.");
  // Checked before the rows are requested, so a workspace without the page gets that message and
  // not a failure about rows.
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto rows = list_page_rows(app, "lenders", "The lenders page answered a shape this app does not know: ");
  if (!rows) return std::unexpected(std::move(rows.error()));
  // An absent choice counts as false, which leaves inactive lenders out.
  return lenders_from_rows(*definition, *rows, include_inactive.value_or(false));
}

}  // namespace vantrel::features::deals
