#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "features/deals/command_groups.hpp"
#include "features/deals/deal_row.hpp"
#include "features/deals/deal_view.hpp"
#include "features/definitions/record_actions.hpp"
#include "shell/app.hpp"

namespace vantrel::features::deals {

using shell::App;

namespace {

constexpr std::string_view deals_shape = "The deals page answered a shape this app does not know: ";

// Name first, then merchant; the notes and every other field are never searched.
bool deal_matches(const Deal& deal, const std::string& needle) {
  return text::lower_case(deal.name).find(needle) != std::string::npos ||
         text::lower_case(deal.merchant).find(needle) != std::string::npos;
}

Result<DealPage> list_deals(std::optional<std::string> search, App& app) {
  auto definition = fetch_deals_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto answer = definitions::list_definition_rows(app, "deals", false, std::nullopt, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto rows = rows_from_answer(*answer, deals_shape);
  if (!rows) return std::unexpected(std::move(rows.error()));

  std::string needle;
  if (search) needle = text::lower_case(text::trim_white_space(*search));
  DealPage page;
  page.deals.reserve(rows->size());
  for (const auto& row : *rows) {
    auto deal = deal_from_row(*definition, row);
    if (needle.empty() || deal_matches(deal, needle)) page.deals.push_back(std::move(deal));
  }
  page.total = static_cast<int64_t>(page.deals.size());
  return page;
}

// The id goes into the route untrimmed, encoded like every route value; a blank one is refused unsent.
Result<Deal> get_deal(std::string id, App& app) { return fetch_deal_record(app, id); }

Result<std::vector<DealStatusDef>> list_deal_statuses(App& app) {
  auto definition = fetch_deals_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  std::vector<DealStatusDef> out;
  out.reserve(definition->statuses.size());
  for (const auto& status : definition->statuses) {
    DealStatusDef option;
    option.value = status.value;
    option.label = status.label;
    option.color = tone_colour(status.tone);
    option.stage = text::stage_form(status.groupLabel);
    option.queue = option.stage;
    option.displayOrder = status.position;
    option.isTerminal = status.isTerminal;
    out.push_back(std::move(option));
  }
  // Equal positions keep the page's own order.
  std::stable_sort(out.begin(), out.end(),
                   [](const DealStatusDef& a, const DealStatusDef& b) { return a.displayOrder < b.displayOrder; });
  return out;
}

}  // namespace

void register_deal_commands(shell::CommandTable& t) {
  t.async("list_deals", list_deals, {"search", "app"});
  t.async("get_deal", get_deal, {"id", "app"});
  t.async("list_deal_statuses", list_deal_statuses, {"app"});
}

}  // namespace vantrel::features::deals
