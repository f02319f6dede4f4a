/*
 * Checks and shapes what is to be written to a deal, turning the interface's names into the column
 * ids and member names that the platform takes. Columns are found by their source key in the deals
 * definition, so a column taken off the page gives a sentence for the user instead of a write.
 * Only link_deal_record sends a write; it reads the target through read_page_row first, as the
 * stored cell holds that record's title beside its id. The edit, role and intake functions send
 * nothing and leave their result to the caller.
 */
#include "features/deals/deal_links.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "api/app_request.hpp"
#include "api/relay.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "features/deals/deal_row.hpp"
#include "features/deals/row_cells.hpp"
#include "features/definitions/definitions.hpp"

namespace vantrel::features::deals {

namespace {

// One kind of link: `word` is what the caller passes and what the error sentence shows,
// `column_source` finds the deal's column, and `page_key` names the page on which the target is
// looked up.
struct Relation {
  std::string_view word;
  std::string_view column_source;
  std::string_view page_key;
};
constexpr std::array kRelations{Relation{"merchant", "merchant", "merchants"},
                                Relation{"lender", "lender", "lenders"}};

// Edit member on the left, column source key on the right. They mostly agree, but not throughout:
// facility_type is stored under deal_type and term_months under term. The array's size is written
// out, so a new pair needs a higher count; a count above the number of pairs would leave empty
// ones that match an empty name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> kEditColumns{{
    {"name", "name"},
    {"facility_number", "facility_number"},
    {"facility_type", "deal_type"},
    {"principal", "principal"},
    {"approved_amount", "approved_amount"},
    {"funded_amount", "funded_amount"},
    {"payback_amount", "payback_amount"},
    {"payment_amount", "payment_amount"},
    {"factor_rate", "factor_rate"},
    {"buy_rate", "buy_rate"},
    {"term_days", "term_days"},
    {"term_months", "term"},
    {"position_number", "position"},
    {"credit_score_primary", "credit_score"},
    {"avg_monthly_revenue", "avg_monthly_revenue"},
    {"avg_gross_revenue", "avg_gross_revenue"},
    {"avg_debt_service_ratio", "debt_service_ratio"},
    {"payment_frequency", "payment_frequency"},
    {"priority", "priority"},
    {"funded_at", "funded_at"},
    {"contact_phone", "contact_phone"},
    {"contact_email", "contact_email"},
    {"notes", "notes"},
}};

// The first column with the key wins. The result points into `definition`, which has to outlive
// its use.
const records::DefinitionColumn* column_with_source_key(const records::BoardDefinition& definition,
                                                        std::string_view key) {
  for (const auto& column : definition.columns)
    if (source_key(column.source) == key) return &column;
  return nullptr;
}

// A missing or null member leaves the target key out altogether, so the body never carries a null
// from here. The value's type is not checked.
void copy_present(Json& to, const Json& from, std::string_view from_key, std::string_view to_key) {
  const auto member = from.find(from_key);
  if (member != from.end() && !member->is_null()) to[std::string(to_key)] = *member;
}

}  // namespace

bool says_not_found(std::string_view sentence) {
  return sentence.find("404") != std::string_view::npos ||
         text::lower_case(sentence).find("not found") != std::string::npos;
}

// The definitions are listed first because the title has no fixed key: it is the cell of whichever
// column stands first on the page. A row with no such cell, or with one that is not text, gives an
// empty title and not a failure.
Result<std::string> read_page_row(shell::App& app, std::string_view definition_key, std::string_view row_id) {
  auto definitions = definitions::list_definitions<records::BoardDefinition>(app);
  if (!definitions) return std::unexpected(std::move(definitions.error()));
  // Points into `definitions`, which stays alive until the function returns.
  const records::BoardDefinition* page = nullptr;
  for (const auto& definition : *definitions)
    if (definition.key == definition_key) {
      page = &definition;
      break;
    }
  if (!page) return fail(fmt::format("This workspace has no {} page installed.", definition_key));
  if (page->columns.empty())
    return fail(fmt::format("This workspace's {} page has no columns.", definition_key));
  auto answer = api::send_to_app<Json>(
      app, api::Method::get,
      route("v1/definitions/{}/rows/{}", route_key("definition", definition_key), route_id("row", row_id)),
      std::nullopt);
  // The message alone goes on; link_deal_record reads it through says_not_found to tell a missing
  // record from other failures.
  if (!answer) return fail(std::move(answer.error().message));
  auto row = row_from_answer(*answer, "That record came back in a shape this app does not know: ");
  if (!row) return std::unexpected(std::move(row.error()));
  const auto cell = row->cells.find(page->columns.front().id);
  if (cell == row->cells.end() || !cell->second.is_string()) return std::string();
  // The trimmed view looks into the row, which ends with this function, so it is copied into a
  // string.
  return std::string(text::trim_white_space(cell->second.get_ref<const std::string&>()));
}

Result<void> link_deal_record(shell::App& app, std::string_view deal_id, std::string_view relation,
                              const std::optional<std::string>& target_id) {
  const Relation* rel = nullptr;
  for (const auto& r : kRelations)
    if (r.word == relation) rel = &r;
  if (!rel) return fail("That is not a relation this app links.");
  // The relation and the deal id are both settled before the first request goes out.
  if (auto ok = check_deal_id(deal_id); !ok) return ok;
  auto deals = fetch_deals_definition(app);
  if (!deals) return std::unexpected(std::move(deals.error()));
  const auto* column = column_with_source_key(*deals, rel->column_source);
  if (!column)
    return fail(fmt::format(
        "The “{}” column has been removed from this workspace's Deals page, so that link has nowhere to be stored.",
        rel->column_source));
  // Stays empty when there is no target, and writing that empty text is what clears the link.
  std::string cell;
  const auto target = target_id ? text::trim_white_space(*target_id) : std::string_view();
  if (!target.empty()) {
    // One read serves two ends: it proves that the record exists and fetches the title for the
    // cell.
    auto title = read_page_row(app, rel->page_key, target);
    // The platform's sentence says whether the record is missing, whatever the status it came with: a
    // 404 that says something else keeps its own words.
    if (!title && says_not_found(title.error().message))
      return fail(fmt::format("That {} is not in this workspace.", rel->word));
    // Other failures, such as a page that is not installed, keep their own sentence.
    if (!title) return std::unexpected(std::move(title.error()));
    cell = link_cell_text(target, *title);
  }
  Json cells = Json::object();
  // Holds the link's cell alone, under the column's id and not its source key.
  cells[column->id] = cell;
  auto written = definitions::send_page_request(
      app, definitions::page_row_update_request(records::PageRef{records::PageRef::Kind::Definition, "deals"},
                                                deal_id, std::move(cells)));
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

// All or nothing: one member without a column fails the whole edit, so the caller never gets part
// of the cells. An absent edit, or one that is not an object, gives an empty object and no error.
Result<Json> deal_edit_cells(const records::BoardDefinition& definition, const std::optional<Json>& edit) {
  Json cells = Json::object();
  if (!edit || !edit->is_object()) return cells;
  for (const auto& [name, value] : edit->items()) {
    const std::pair<std::string_view, std::string_view>* row = nullptr;
    for (const auto& r : kEditColumns)
      if (r.first == name) row = &r;
    if (!row)
      return fail(fmt::format("This workspace's Deals page has no column for “{}”, so that edit has nowhere to be "
                              "stored. Add the column on the Deals page, then save again.",
                              name));
    const auto* column = column_with_source_key(definition, row->second);
    if (!column)
      return fail(fmt::format(
          "The “{}” column has been removed from this workspace's Deals page, so that edit has nowhere to be stored.",
          row->second));
    // Cells are text: null becomes "", a string goes in without added quotes, and other values are
    // written as JSON, so 45000 becomes "45000" and true becomes "true".
    cells[column->id] = value.is_null() ? std::string() : value.is_string() ? value.get<std::string>() : json::write(value);
  }
  return cells;
}

// Role names are matched exactly, case included. The list form allows for several people, but more
// than one is refused instead of silently taking the first.
Result<std::string> deal_role_assignee(std::string_view role, const std::vector<std::string>& person_ids) {
  if (role != "opener" && role != "closer") return fail("that is not a deal role this app assigns");
  if (person_ids.empty()) return std::string();
  if (person_ids.size() > 1) return fail("A deal role holds one person here — pick one.");
  return person_ids.front();
}

// Only the members named below reach the body; others in the form are dropped. The merchant block
// must be an object, though it may be empty, while the facility block may be missing.
Result<Json> deal_intake_body(const Json& form) {
  const auto merchant = form.is_object() ? form.find("merchant") : form.end();
  if (!form.is_object() || merchant == form.end() || !merchant->is_object())
    return fail("The intake needs the merchant block.");
  Json merchant_block = Json::object();
  copy_present(merchant_block, *merchant, "legal_name", "legalName");
  copy_present(merchant_block, *merchant, "ein", "ein");
  copy_present(merchant_block, *merchant, "contact_email", "contactEmail");
  copy_present(merchant_block, *merchant, "contact_phone", "contactPhone");
  copy_present(merchant_block, *merchant, "state", "state");
  copy_present(merchant_block, *merchant, "industry", "industry");
  Json deal_block = Json::object();
  if (const auto facility = form.find("facility"); facility != form.end() && facility->is_object()) {
    copy_present(deal_block, *facility, "product_type", "productType");
    copy_present(deal_block, *facility, "requested_amount", "requestedAmount");
    copy_present(deal_block, *facility, "name", "name");
  }
  Json body = Json::object();
  body["merchant"] = std::move(merchant_block);
  // Sent even when no facility was given, then as an empty object.
  body["deal"] = std::move(deal_block);
  // lead_id is looked at only when the form has no lead_row_id member at all; a lead_row_id that
  // is null or empty still takes precedence and leaves the lead out.
  auto lead = form.find("lead_row_id");
  if (lead == form.end()) lead = form.find("lead_id");
  if (lead != form.end() && lead->is_string() && !lead->get_ref<const std::string&>().empty()) body["leadRowId"] = *lead;
  return body;
}

// Items that are not objects, or whose rowId is not text, are passed over, so a numeric 7 does not
// match "7". The result points into `items` and lasts only until that list changes.
const Json* find_object_by_row_id(const std::vector<Json>& items, std::string_view row_id) {
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    const auto id = item.find("rowId");
    if (id != item.end() && id->is_string() && id->get_ref<const std::string&>() == row_id) return &item;
  }
  return nullptr;
}

}  // namespace vantrel::features::deals
