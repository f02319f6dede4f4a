/*
 * Answers the read requests of the deals page: a searchable list, one deal, the statuses and a
 * deal's detail figures. The single deal is left whole to fetch_deal_record; the other commands
 * fetch the deals definition first, because its columns and statuses say how the platform's
 * answers are to be read. The first step that fails ends the command and hands its error to the
 * caller. No state is kept between calls, so each call asks again.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "features/deals/command_groups.hpp"
#include "features/deals/deal_row.hpp"
#include "features/deals/deal_view.hpp"
#include "features/deals/detail_records.hpp"
#include "features/deals/listed_rows.hpp"
#include "records/engine.hpp"
#include "shell/app.hpp"

namespace vantrel::features::deals {

using shell::App;

namespace {

constexpr std::string_view deals_shape = "The deals page answered a shape this app does not know: ";

// Name first, then merchant; the notes and every other field are never searched.
bool deal_matches(const RowValues& values, const std::string& needle) {
  // Only the deal's own texts are lowered here, so the needle must arrive in lower case; an
  // upper-case letter in it would never match.
  return text::lower_case(deal_name(values)).find(needle) != std::string::npos ||
         text::lower_case(deal_merchant(values)).find(needle) != std::string::npos;
}

// The figures of a deal's detail answer, counted as of `today`; every list stays empty.
Result<DealDetail> deal_detail_from_answer(const records::BoardDefinition& definition, const Json& answer,
                                           std::chrono::sys_days today) {
  const Json detail = api::take_data(answer);
  // A detail without a deal is read as a null deal, so both cases go through the record reader and
  // any complaint comes back behind the deals_shape sentence.
  const Json deal_member = detail.is_object() && detail.contains("deal") ? detail["deal"] : Json(nullptr);
  auto row = records::from_value<records::DefinitionRow>(deal_member);
  if (!row) return fail(fmt::format("{}{}", deals_shape, row.error().message));
  const auto deal = deal_from_row(definition, *row);

  DealDetail out;
  // Gives null instead of throwing when the path is missing. The pointer leads into `detail`, so
  // it is good only while that value lives.
  const auto pointed = [&](const char* pointer) -> const Json* {
    const Json::json_pointer at(pointer);
    return detail.is_object() && detail.contains(at) ? &detail.at(at) : nullptr;
  };
  // A missing or differently shaped member leaves the count as DealDetail starts it and does not
  // fail the answer.
  if (const auto* submissions = pointed("/relations/submissions"); submissions && submissions->is_array())
    out.stats.totalSubmissions = static_cast<int64_t>(submissions->size());
  if (detail.is_object())
    if (const auto tasks = detail.find("tasks"); tasks != detail.end() && tasks->is_array())
      out.stats.openTasks = std::count_if(tasks->begin(), tasks->end(), is_open_item);
  // A deal has one lead or none here: whatever non-null value stands there counts as 1.
  if (const auto* lead = pointed("/relations/lead"); lead && !lead->is_null()) out.leadCount = 1;
  out.stats.daysInPipeline = days_since(deal.created, today);
  out.stats.totalFunded = deal.fundedAmount.value_or(0);
  return out;
}

}  // namespace

Result<DealPage> list_deals(std::optional<std::string> search, App& app) {
  auto definition = fetch_deals_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto rows = list_page_rows(app, "deals", deals_shape);
  if (!rows) return std::unexpected(std::move(rows.error()));

  // An absent search and one of white space alone both leave the needle empty, which lists each
  // row; "  North " becomes "north".
  std::string needle;
  if (search) needle = text::lower_case(text::trim_white_space(*search));
  // The search looks at two texts of a deal, so a row is matched on its values before its deal is
  // built: every deal that is built is answered.
  DealPage page;
  // Without a search each row becomes a deal, so the size is known ahead; with one it is not.
  if (needle.empty()) page.deals.reserve(rows->size());
  for (size_t i = 0; i < rows->size(); ++i) {
    const RowValues values = rows->values(i, definition->columns);
    if (!needle.empty() && !deal_matches(values, needle)) continue;
    page.deals.push_back(deal_from_values(*definition, rows->id(i), values));
  }
  // Counts the deals answered, not the rows read: 40 rows with 3 matches give a total of 3.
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
    // Queue and stage carry the same text, both formed from the status's group label.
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

Result<DealDetail> get_deal_detail(std::string id, App& app) {
  // Checked before the first request, so a refused id costs no round trip.
  if (auto ok = check_deal_id(id); !ok) return std::unexpected(ok.error());
  auto definition = fetch_deals_definition(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto answer = api::relay(app, api::Method::get,
                           route("v1/definitions/deals/rows/{}/detail", route_id("deal", id)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Rounding down gives the current UTC day, so the days in the pipeline step at midnight UTC and
  // not at local midnight.
  return deal_detail_from_answer(*definition, *answer,
                                 std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
}

}  // namespace vantrel::features::deals
