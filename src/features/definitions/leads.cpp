/*
 * Turns rows of the leads page into flat Lead records and patches of lead fields back into cells,
 * and reads the facet, call script, suggestion and member answers. Both directions meet at a
 * column's source, "crm:lead." plus a field name: a read looks it up in the map from
 * fetch_leads_definition, a write searches the page's columns for it. Unreadable cell text falls
 * back to a default, while a write fails as a whole, before anything is sent, when one field has
 * no column.
 */
#include "features/definitions/leads.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "core/json/values.hpp"
#include "core/json/write.hpp"
#include "core/decimal.hpp"
#include "core/text.hpp"
#include "features/definitions/pages.hpp"
#include "features/definitions/requests.hpp"
#include "records/lenient.hpp"

VANTREL_RECORD_INSTANTIATE(vantrel::features::definitions::LeadOwner)
VANTREL_RECORD_INSTANTIATE(vantrel::features::definitions::Lead)

namespace vantrel::features::definitions {

namespace {

constexpr std::string_view kLeadsKey = "leads";

bool is_blank(std::string_view text) {
  return text::trim_white_space(text).empty();
}

// Testing for emptiness is enough to tell an unset cell from a set one, because lead_cell_text has
// already trimmed the text.
std::optional<std::string> text_or_none(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// None means an empty cell, while text that does not read still gives 0: "" is none, "n/a" is 0
// and "25k" is 25000.
std::optional<double> amount_or_none(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return lead_amount(text);
}

std::string source_of(std::string_view field) {
  return fmt::format("crm:lead.{}", field);
}

// The text of a tags cell: the trimmed, non-blank strings of the value as a compact JSON list, or empty
// text when none is left.
std::string tags_cell_text(const Json& value) {
  std::vector<std::string> tags;
  // Items that are not strings are dropped without failing the patch, so [" vip ", 7, ""] is
  // stored as ["vip"].
  auto take = [&](const Json& item) {
    if (!item.is_string()) return;
    const std::string_view trimmed = text::trim_white_space(item.get_ref<const std::string&>());
    if (!trimmed.empty()) tags.emplace_back(trimmed);
  };
  if (value.is_array()) {
    for (const auto& item : value) take(item);
  } else {
    // A bare string counts as a list of one; null, a number or an object leaves the list empty.
    take(value);
  }
  // An emptied list is stored as empty text instead of "[]", and lead_tags reads that back as no
  // tags.
  if (tags.empty()) return {};
  return records::to_text(tags);
}

}  // namespace

Result<LeadColumns> fetch_leads_definition(shell::App& app) {
  auto page = page_for_key<records::BoardDefinition>(app, kLeadsKey, "This workspace has no leads page yet.");
  if (!page) return std::unexpected(std::move(page.error()));
  return records::columns_by_source(page->columns);
}

std::string lead_cell_text(const Json& row, const LeadColumns& columns, std::string_view source) {
  // The map is keyed by std::string with the default hash, which cannot look up a string_view,
  // hence the temporary string.
  const auto column = columns.find(std::string(source));
  if (column == columns.end() || !row.is_object()) return {};
  const auto cells = row.find("cells");
  if (cells == row.end() || !cells->is_object()) return {};
  // The column id is a member name, looked up as it is: an id holding "/" or "~" reads its own cell.
  const auto cell = cells->find(column->second);
  if (cell == cells->end() || !cell->is_string()) return {};
  return std::string(text::trim_white_space(cell->get_ref<const std::string&>()));
}

// Digits, minus signs and dots are kept and everything else is skipped, so "$25,000" parses as
// 25000.
double lead_amount(std::string_view text) {
  std::string kept;
  bool thousands = false;
  for (char c : text) {
    if (text::is_ascii_digit(c) || c == '-' || c == '.') kept.push_back(c);
    if (c == 'k' || c == 'K') thousands = true;
  }
  // What is left reads as a number only when it is one: "5-10" and "1.2.3" are not.
  double value = text::parse_decimal(kept).value_or(0.0);
  // A k anywhere in the text scales by a thousand, but only below 10000, so an amount already
  // written out is not scaled again: "2.5K" becomes 2500 and "25000k" stays 25000.
  if (thousands && value < 10000) value *= 1000;
  // NaN needs its own test because every ordering comparison with it is false, so value < 0 alone
  // would let it through.
  if (std::isnan(value) || value < 0) return 0;
  return value;
}

int64_t lead_reply_count(std::string_view text) {
  if (is_blank(text)) return 0;
  const auto count = text::parse_signed_decimal(text);
  // Text that is no number still signals a waiting reply: "yes" gives 1, "3" gives 3 and "-2"
  // gives 0.
  if (!count) return 1;
  return *count < 0 ? 0 : *count;
}

// The first digit alone decides, and a digit other than 2 or 3 gives 1: "2nd" is 2, while "4" and
// "12" are both 1.
uint8_t lead_position(std::string_view text) {
  for (char c : text) {
    if (!text::is_ascii_digit(c)) continue;
    if (c == '2') return 2;
    if (c == '3') return 3;
    return 1;
  }
  return 1;
}

std::vector<std::string> lead_tags(std::string_view text) {
  if (is_blank(text)) return {};
  // Only text that opens with a bracket is tried as JSON. If that fails, the whole text becomes a
  // single tag, so "[hot" is kept as the tag "[hot".
  if (text.starts_with('[')) {
    if (auto list = records::from_text<std::vector<std::string>>(text)) return std::move(*list);
  }
  return {std::string(text)};
}

// The source names below must match the page's column sources exactly; a mismatch raises no error
// and the field simply reads as empty.
Lead lead_from_row(const Json& row, const LeadColumns& columns) {
  auto cell = [&](std::string_view source) { return lead_cell_text(row, columns, source); };
  Lead lead;
  if (row.is_object()) {
    // An id that is missing or not a string leaves lead.id empty. lead_from_answer rules that out
    // first, but a direct caller has to expect it.
    if (auto id = row.find("id"); id != row.end() && id->is_string()) lead.id = id->get<std::string>();
  }
  lead.business = cell("crm:lead.business");
  lead.contact = cell("crm:lead.contact");
  lead.email = cell("crm:lead.email");
  lead.phone = cell("crm:lead.phone");
  lead.city = cell("crm:lead.city");
  lead.status = cell("crm:lead.status");
  // A row without a status counts as "new", so the status of a returned lead is never empty.
  if (lead.status.empty()) lead.status = "new";
  lead.assignee = text_or_none(cell("crm:lead.assignee"));
  lead.followUp = text_or_none(cell("crm:lead.follow_up"));
  lead.created = cell("crm:lead.created");
  lead.lastActivity = cell("crm:lead.last_activity");
  // This must come after created is assigned, since created stands in for a missing last activity.
  if (lead.lastActivity.empty()) lead.lastActivity = lead.created;
  lead.unreadResponses = lead_reply_count(cell("crm:lead.needs_reply"));
  lead.value = amount_or_none(cell("crm:lead.value"));
  lead.source = text_or_none(cell("crm:lead.source"));
  lead.tags = lead_tags(cell("crm:lead.tags"));
  lead.industry = cell("crm:lead.industry");
  // The plain numeric fields cannot tell an empty cell from a zero, unlike value, offer,
  // factorRate and termMonths, which stay none.
  lead.requested = lead_amount(cell("crm:lead.requested"));
  lead.monthlyRevenue = lead_amount(cell("crm:lead.monthly_revenue"));
  lead.timeInBusinessMonths = records::saturating_i64(lead_amount(cell("crm:lead.time_in_business")));
  lead.fico = records::saturating_i64(lead_amount(cell("crm:lead.fico")));
  lead.position = lead_position(cell("crm:lead.position"));
  lead.funder = text_or_none(cell("crm:lead.funder"));
  lead.offer = amount_or_none(cell("crm:lead.offer"));
  lead.factorRate = amount_or_none(cell("crm:lead.factor_rate"));
  // An empty cell leaves termMonths none; "12 months" gives 12.
  if (auto term = amount_or_none(cell("crm:lead.term_months"))) lead.termMonths = records::saturating_i64(*term);
  lead.docs = text_or_none(cell("crm:lead.docs"));
  lead.submitted = text_or_none(cell("crm:lead.submitted"));
  return lead;
}

Result<Lead> lead_from_answer(const Json& answer, const LeadColumns& columns) {
  const Json row = api::take_data(answer);
  if (row.is_object()) {
    // lead_from_row accepts any row, so the check for a usable id is made here. Without it an
    // empty answer would become a Lead full of defaults.
    if (auto id = row.find("id"); id != row.end() && id->is_string() && !is_blank(id->get_ref<const std::string&>()))
      return lead_from_row(row, columns);
  }
  return fail("The leads page answered no lead for that id.");
}

// Patch keys must be spelled as in the column sources, since only the prefix is added: "follow_up"
// looks for "crm:lead.follow_up".
Result<std::map<std::string, std::string>> lead_patch_cells(const std::vector<records::DefinitionColumn>& columns,
                                                            const Json& patch) {
  std::map<std::string, std::string> cells;
  std::vector<std::string> missing;
  if (patch.is_object()) {
    for (const auto& [key, value] : patch.items()) {
      const std::string source = source_of(key);
      // The last column with the source is the one a read shows, so that is the one an edit must change.
      const records::DefinitionColumn* column = nullptr;
      for (const auto& c : columns)
        if (c.source == source) column = &c;
      if (!column) {
        missing.push_back(key);
        continue;
      }
      // The column's kind, not the field's name, selects the tags encoding that lead_tags can read
      // back.
      cells[column->id] = column->kind == "tags" ? tags_cell_text(value) : json::query_value_text(value);
    }
  }
  // This is tested before the empty case, so a patch of unknown fields alone names them. Cells
  // already gathered for known fields are discarded with it.
  if (!missing.empty())
    return fail(fmt::format("This workspace's leads page has no column for {} — that field is not part of the "
                            "finance pack, so it cannot be saved here.",
                            fmt::join(missing, ", ")));
  // An empty patch ends here, and so does a patch that is not an object.
  if (cells.empty()) return fail("Nothing was changed.");
  return cells;
}

// The row id, the page and the whole patch are checked in turn, and the update is sent only once
// all three have passed.
Result<void> save_lead_row(shell::App& app, std::string_view row_id, const Json& patch) {
  if (is_blank(row_id)) return fail("That row id is empty.");
  auto page = page_for_key<records::BoardDefinition>(app, kLeadsKey, "This workspace has no leads page to edit.");
  if (!page) return std::unexpected(std::move(page.error()));
  auto cells = lead_patch_cells(page->columns, patch);
  if (!cells) return std::unexpected(std::move(cells.error()));
  Json body = Json::object();
  for (auto& [id, text] : *cells) body[id] = std::move(text);
  const records::PageRef leads{records::PageRef::Kind::Definition, std::string(kLeadsKey)};
  auto sent = send_page_request(app, page_row_update_request(leads, row_id, std::move(body)));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

// The pointer refers into the given vector, so it is valid only while that vector lives unchanged.
const records::LeadFacetColumn* find_tags_facet(const std::vector<records::LeadFacetColumn>& columns) {
  for (const auto& column : columns)
    if (column.key == "tags") return &column;
  return nullptr;
}

Result<std::vector<std::string>> decode_lead_facets(const Json& answer, const std::optional<std::string>& search) {
  auto envelope = records::from_value<records::FacetEnvelope>(answer);
  if (!envelope) return fail(fmt::format("unexpected response shape: {}", envelope.error().message));
  std::optional<std::string> needle;
  // A missing or blank search leaves the needle unset, which turns the filter below off.
  if (search && !is_blank(*search)) needle = text::lower_case(text::trim_white_space(*search));
  std::vector<std::string> out;
  const auto* tags = find_tags_facet(envelope->data.columns);
  // An answer without a tags facet is an empty list, not an error.
  if (!tags) return out;
  for (const auto& value : tags->values) {
    // Lower-casing is for the comparison only: the search " VI " keeps "Vip", returned in its own
    // spelling.
    if (needle && text::lower_case(value.value).find(*needle) == std::string::npos) continue;
    out.push_back(value.value);
  }
  return out;
}

// A string in resolved_from is kept as it stands. Otherwise the origin is derived from the
// script's id, and both the context and can_clear are written back into the answer.
Result<Json> lead_script_from_answer(const Json& answer, bool allow_clear) {
  Json script = api::take_data(answer);
  if (!script.is_object()) return fail("unexpected response shape: the script is not an object");
  std::optional<std::string> resolved;
  if (auto context = script.find("source_context"); context != script.end() && context->is_object()) {
    if (auto from = context->find("resolved_from"); from != context->end() && from->is_string())
      resolved = from->get<std::string>();
  }
  if (!resolved) {
    const auto id = script.find("id");
    // A non-zero integer id means a stored row: 7 gives "row", while 0, a text id or no id gives
    // "static". is_number_integer is also true for unsigned values, so the signed branch excludes
    // them, and unsigned ones must fit in int64_t.
    const bool row_id = id != script.end() &&
                        ((id->is_number_unsigned() && id->get<uint64_t>() != 0 &&
                          id->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) ||
                         (id->is_number_integer() && !id->is_number_unsigned() && id->get<int64_t>() != 0));
    resolved = row_id ? "row" : "static";
  }
  Json& context = script["source_context"];
  // A missing context was just inserted as null and is replaced here, as is any other non-object.
  // An existing object keeps its other members.
  if (!context.is_object()) context = Json::object();
  context["resolved_from"] = *resolved;
  // Clearing needs both the caller's permission and a script resolved from "row"; any other origin
  // gives false.
  script["can_clear"] = allow_clear && *resolved == "row";
  return script;
}

Result<Json> script_suggestion_from_answer(const Json& answer) {
  Json suggestion = api::take_data(answer);
  if (!suggestion.is_object()) return fail("unexpected response shape: the suggestion is not an object");
  const auto matched = suggestion.find("matched");
  if (matched == suggestion.end() || !matched->is_boolean()) {
    const auto text = suggestion.find("suggestion");
    // The right side of an assignment is evaluated first, so the iterator is read before "matched"
    // is inserted.
    suggestion["matched"] = text != suggestion.end() && text->is_string() && !is_blank(text->get_ref<const std::string&>());
  }
  return suggestion;
}

bool member_has_account_id(const Json& member, std::string_view account_id) {
  if (!member.is_object()) return false;
  const auto id = member.find("accountId");
  return id != member.end() && id->is_string() && id->get_ref<const std::string&>() == account_id;
}

std::string member_display_name(const Json& members, std::string_view account_id) {
  if (members.is_array()) {
    for (const auto& member : members) {
      if (!member_has_account_id(member, account_id)) continue;
      // The display name is tried before the e-mail, and a blank or non-string value passes on to
      // the next key.
      for (const char* key : {"displayName", "email"}) {
        const auto text = member.find(key);
        if (text == member.end() || !text->is_string()) continue;
        const std::string_view trimmed = text::trim_white_space(text->get_ref<const std::string&>());
        if (!trimmed.empty()) return std::string(trimmed);
      }
      // The first member with the id settles the search; if it has neither text, later duplicates
      // are not tried and the id is returned.
      break;
    }
  }
  return std::string(account_id);
}

std::optional<std::string> json_string_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace vantrel::features::definitions
