#include <optional>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "features/deals/command_groups.hpp"
#include "features/deals/deal_links.hpp"
#include "features/deals/deal_row.hpp"
#include "features/deals/offers.hpp"
#include "features/deals/row_cells.hpp"
#include "features/definitions/definitions.hpp"
#include "features/submissions/submissions.hpp"
#include "shell/app.hpp"

namespace vantrel::features::deals {

using shell::App;

namespace {

Json reason_payload(const std::optional<std::string>& reason) {
  return Json::object({{"reason", reason.value_or("")}});
}

}  // namespace

// The notes are read and type-checked, but the accept request carries none.
Result<Offer> accept_offer(std::string id, std::optional<std::string> /*notes*/, App& app) {
  return act_on_offer_and_reload(app, id, "accept", Json(nullptr));
}

Result<Offer> decline_offer(std::string id, std::optional<std::string> reason, App& app) {
  return act_on_offer_and_reload(app, id, "decline", reason_payload(reason));
}

Result<Offer> withdraw_offer(std::string id, std::optional<std::string> reason, App& app) {
  return act_on_offer_and_reload(app, id, "withdraw", reason_payload(reason));
}

// Links the offer to a deal through the offers page's Deal column, or clears the link when no deal
// id is given.
Result<Offer> update_offer_relationships(std::string id, std::optional<std::string> deal_id, App& app) {
  const auto offer_id = text::trim_white_space(id);
  if (offer_id.empty()) return fail("That offer row has no id.");
  auto definition = fetch_offers_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  const records::DefinitionColumn* column = nullptr;
  for (const auto& c : definition->columns)
    if (source_key(c.source) == "deal") {
      column = &c;
      break;
    }
  if (!column) return fail("The offers page has no Deal column to link through.");

  std::string link;
  const auto deal = deal_id ? text::trim_white_space(*deal_id) : std::string_view();
  if (!deal.empty()) {
    auto title = read_page_row(app, "deals", deal);
    // The platform's sentence says whether the deal is missing, whatever the status it came with: a 404
    // that says something else keeps its own words.
    if (!title && says_not_found(title.error().message)) return fail("That deal is not in this workspace.");
    if (!title) return fail(std::move(title.error().message));
    link = link_cell_text(deal, *title);
  }
  Json cells = Json::object();
  cells[column->id] = std::move(link);
  auto answer = definitions::send_page_request(
      app, definitions::page_row_update_request(records::PageRef{records::PageRef::Kind::Definition, "offers"},
                                                offer_id, std::move(cells)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto row = row_from_answer(*answer, "The saved offer came back in a shape this app does not know: ");
  if (!row) return std::unexpected(std::move(row.error()));
  return offer_from_row(*definition, *row);
}

// Any action on any row; the platform's answer goes back as it came.
Result<Json> app_transition_definition_offer(App& app, std::string key, std::string row_id, std::string action) {
  return submissions::post_row_transition(app, key, row_id, Json::object({{"action", std::move(action)}}));
}

}  // namespace vantrel::features::deals
