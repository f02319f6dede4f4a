/*
 * Serves the lead commands: listing, reading and saving leads, their status, owner and seat,
 * facets and tags, form links, conversion and address lookup. Leads are rows of one definition, so
 * most handlers check their arguments and then call the shared row functions of the definitions
 * area with the leads key. Reading a lead takes two steps, because the definition's columns must
 * be fetched before a row can be turned into a lead. Commands that only change something answer
 * with JSON null, so the caller has to read the lead again to see the result.
 */
#include "features/leads/commands.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "core/text.hpp"
#include "features/definitions/definitions.hpp"
#include "features/leads/records.hpp"
#include "features/leads/scripts.hpp"
#include "records/workspace.hpp"

namespace vantrel::features::leads {

namespace {

using api::Method;
using shell::App;

// A page of leads never asks for more rows than this, and never for none.
constexpr uint32_t kLeadPageCap = 1000;

bool is_blank(std::string_view text) {
  return text::trim_white_space(text).empty();
}

// A blank lead id would address the leads collection itself; it is refused before anything is sent.
std::optional<Failure> blank_lead_id(std::string_view id) {
  if (is_blank(id)) return Failure{"That lead id is empty."};
  return std::nullopt;
}

// --- List, read and save ------------------------------------------------------------------------------

Result<LeadPage> list_leads(uint32_t page, std::optional<std::string> search,
                            std::optional<uint32_t> page_size, App& app) {
  // A left-out size means 1000, 0 is raised to 1 and 5000 is cut to 1000. Pages count from 1, and
  // page 0 is treated as page 1: page 3 with a size of 50 starts at offset 100.
  const uint32_t size = std::clamp(page_size.value_or(kLeadPageCap), uint32_t{1}, kLeadPageCap);
  // In 64 bits: the last pages of the 32-bit page numbers lie far beyond the 32-bit offsets.
  const uint64_t offset = uint64_t{page == 0 ? 0 : page - 1} * size;
  // Fetched before the rows, since lead_from_row needs the columns to read each row; if this
  // fails, no rows are asked for.
  auto columns = definitions::fetch_leads_definition(app);
  if (!columns) return std::unexpected(std::move(columns.error()));
  records::RowNarrowing narrowing;
  // A blank search leaves `q` unset, so the list is not narrowed at all.
  if (search && !is_blank(*search)) narrowing.q = std::string(text::trim_white_space(*search));
  const records::RowsWindow window{false, size, offset, std::nullopt, std::nullopt};
  auto body = definitions::list_page_rows(app, {records::PageRef::Kind::Definition, std::string(kLeads)}, window,
                                          narrowing);
  if (!body) return std::unexpected(std::move(body.error()));
  auto answer = json::parse(*body);
  if (!answer)
    return fail(fmt::format("The leads page came back in a shape this app does not know: {}", answer.error().message));
  LeadPage out;
  // An answer that is valid JSON but has no `data` array gives an empty page, not a failure. Only
  // text that does not parse is reported as an unknown shape.
  if (answer->is_object()) {
    if (auto rows = answer->find("data"); rows != answer->end() && rows->is_array()) {
      out.leads.reserve(rows->size());
      for (const auto& row : *rows) out.leads.push_back(definitions::lead_from_row(row, *columns));
    }
  }
  // The number of rows on this page stands in as the total until the answer supplies a usable one.
  const auto count = static_cast<int64_t>(out.leads.size());
  out.total = count;
  if (answer->is_object()) {
    if (auto p = answer->find("page"); p != answer->end() && p->is_object()) {
      // Only an integer token counts: 60.0 is not a count.
      if (auto total = p->find("total"); total != p->end()) {
        // Unsigned is tested first because such numbers also pass the integer test. A total above
        // the signed 64-bit maximum is ignored, and the row count stays.
        if (total->is_number_unsigned()) {
          if (total->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            out.total = total->get<int64_t>();
        } else if (total->is_number_integer()) {
          out.total = total->get<int64_t>();
        }
      }
    }
  }
  // With offset 100, 50 rows and a total of 160, 150 is below 160 and there is a next page. When
  // the total is only the row count, the sum can never be below it, so no next page is reported.
  out.hasNext = static_cast<int64_t>(offset) + count < out.total;
  return out;
}

// Refuses a blank id first, then fetches the columns, then the row; the answer cannot be read as a
// lead without the columns.
Result<definitions::Lead> get_lead(std::string id, App& app) {
  if (auto refused = blank_lead_id(id)) return std::unexpected(std::move(*refused));
  auto columns = definitions::fetch_leads_definition(app);
  if (!columns) return std::unexpected(std::move(columns.error()));
  // The lead id is sent with every byte but letters, digits and "-._~" escaped.
  auto answer = api::relay(app, Method::get,
                           route("v1/definitions/{}/rows/{}", route_key("definition", kLeads),
                                 unreserved_only(route_id("lead", id))));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return definitions::lead_from_answer(*answer, *columns);
}

// The patch must be a JSON object, but its members are not looked at here; they go to
// save_lead_row as they came.
Result<Json> save_lead(std::string lead_id, Json patch, App& app) {
  if (!patch.is_object()) return fail("That is not a patch this page could have sent.");
  if (auto refused = blank_lead_id(lead_id)) return std::unexpected(std::move(*refused));
  auto saved = definitions::save_lead_row(app, lead_id, patch);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Json();
}

// --- Status, owner and seat ---------------------------------------------------------------------------

Result<Json> set_lead_status(std::string lead_id, std::string status, App& app) {
  if (auto refused = blank_lead_id(lead_id)) return std::unexpected(std::move(*refused));
  auto sent = definitions::set_row_status(app, kLeads, lead_id, std::move(status), "");
  if (!sent) return std::unexpected(std::move(sent.error()));
  return Json();
}

// Takes and returns a list, though a lead has at most one owner here. An empty list saves an empty
// assignee and returns an empty list without asking for the members.
Result<std::vector<definitions::LeadOwner>> set_lead_owners(std::string lead_id,
                                                            std::vector<std::string> user_ids, App& app) {
  if (user_ids.size() > 1) return fail("A lead is owned by one person here — pick one.");
  if (auto refused = blank_lead_id(lead_id)) return std::unexpected(std::move(*refused));
  const std::string owner = user_ids.empty() ? std::string() : user_ids.front();
  Json patch = Json::object();
  patch["assignee"] = owner;
  auto saved = definitions::save_lead_row(app, lead_id, patch);
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (owner.empty()) return std::vector<definitions::LeadOwner>{};
  // The owner is saved by now; a failed name lookup only costs the name.
  auto members = api::relay_data(app, Method::get, route("v1/workspace/members"));
  // When the member list cannot be fetched, the owner's id is shown in place of the name and the
  // command still succeeds.
  const std::string name = members ? definitions::member_display_name(*members, owner) : owner;
  return std::vector<definitions::LeadOwner>{{owner, name}};
}

// "team" is the only seat accepted. The target is trimmed but not refused when blank; it is then
// passed on as empty text.
Result<Json> assign_lead_seat(std::string id, std::string seat, std::string target_id, App& app) {
  if (seat != "team") return fail("That seat is not on a lead.");
  if (auto refused = blank_lead_id(id)) return std::unexpected(std::move(*refused));
  auto sent = definitions::set_row_seat(app, kLeads, id, seat, std::string(text::trim_white_space(target_id)));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return Json();
}

// --- Facets and tags ----------------------------------------------------------------------------------

Result<std::vector<records::LeadFacetColumn>> lead_facets(App& app) {
  auto answer = definitions::definition_facets(app, kLeads, {});
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The whole answer has to fit the envelope record, otherwise the command fails. The columns are
  // then moved out of it, as the envelope is not used again.
  auto envelope = records::from_value<records::FacetEnvelope>(*answer);
  if (!envelope) return fail(fmt::format("unexpected response shape: {}", envelope.error().message));
  return std::move(envelope->data.columns);
}

// Sends the same facets request as lead_facets. The search text `q` is not part of it; it is
// applied when the answer is decoded.
Result<std::vector<std::string>> list_lead_tags(std::optional<std::string> q, App& app) {
  auto answer = definitions::definition_facets(app, kLeads, {});
  if (!answer) return std::unexpected(std::move(answer.error()));
  return definitions::decode_lead_facets(*answer, q);
}

// --- Form link and conversion -------------------------------------------------------------------------

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  return text::trimmed_or_none(text);
}

// Sends a lead either one of the workspace's own forms or a pasted link. A non-blank form id wins,
// and the url is then not sent.
Result<Json> send_lead_form_link(std::string lead_id, std::string url, std::string medium,
                                 std::optional<std::string> message, std::optional<std::string> subject,
                                 std::optional<std::string> form_id, std::optional<bool> prefill, App& app) {
  const auto form = trimmed_text(form_id);
  const bool prefilled = prefill.value_or(false);
  // Tested on the trimmed form id, so prefill with a form id of only spaces is refused as well,
  // before any request.
  if (prefilled && !form)
    return fail("A prefilled link needs one of our own forms — there is nothing to fill a pasted link in from.");
  if (auto refused = blank_lead_id(lead_id)) return std::unexpected(std::move(*refused));
  Json body = Json::object();
  body["medium"] = std::string(text::trim_white_space(medium));
  if (form) {
    body["formId"] = *form;
  } else {
    body["url"] = std::string(text::trim_white_space(url));
  }
  // Optional members are left out of the body rather than sent empty: prefill appears only when it
  // is true, and message and subject only when something remains after trimming.
  if (prefilled) body["prefill"] = true;
  if (auto m = trimmed_text(message)) body["message"] = *m;
  if (auto s = trimmed_text(subject)) body["subject"] = *s;
  auto sent = definitions::send_row_form_link(app, kLeads, lead_id, std::move(body));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return Json();
}

// Converts the lead's row and reads the new record's id from the answer. The second field of the
// result is always empty text, since nothing is read for it.
Result<records::ConvertedFacility> convert_lead_to_facility(std::string lead_id, App& app) {
  if (auto refused = blank_lead_id(lead_id)) return std::unexpected(std::move(*refused));
  auto answer = definitions::convert_row(app, kLeads, lead_id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto id = definitions::converted_deal_id(*answer);
  if (!id) return std::unexpected(std::move(id.error()));
  return records::ConvertedFacility{std::move(*id), ""};
}

// --- Addresses ----------------------------------------------------------------------------------------

api::PassedOn app_address_search(App& app, Json input) {
  // The input goes on as it came, and the relay's result is returned without being reshaped; the
  // same holds for the details lookup below.
  return api::relay_data(app, Method::post, route("v1/locations/autocomplete"), std::move(input));
}

api::PassedOn app_address_details(App& app, Json input) {
  return api::relay_data(app, Method::post, route("v1/locations/details"), std::move(input));
}

}  // namespace

// Argument names are matched to handler parameters by position, not by spelling: "leadId" fills
// `lead_id`. The address commands take the app first, so "app" leads their lists.
void register_commands(shell::CommandTable& t) {
  t.async("list_leads", list_leads, {"page", "search", "pageSize", "app"});
  t.async("get_lead", get_lead, {"id", "app"});
  t.async("save_lead", save_lead, {"leadId", "patch", "app"});
  t.async("set_lead_status", set_lead_status, {"leadId", "status", "app"});
  t.async("set_lead_owners", set_lead_owners, {"leadId", "userIds", "app"});
  t.async("assign_lead_seat", assign_lead_seat, {"id", "seat", "targetId", "app"});
  t.async("lead_facets", lead_facets, {"app"});
  t.async("list_lead_tags", list_lead_tags, {"q", "app"});
  t.async("send_lead_form_link", send_lead_form_link,
          {"leadId", "url", "medium", "message", "subject", "formId", "prefill", "app"});
  t.async("convert_lead_to_facility", convert_lead_to_facility, {"leadId", "app"});
  t.async("app_address_search", app_address_search, {"app", "input"});
  t.async("app_address_details", app_address_details, {"app", "input"});
  t.async("app_call_scripts", app_call_scripts, {"definitionKey", "retired", "app"});
  t.async("app_add_call_script", app_add_call_script, {"definitionKey", "draft", "app"});
  t.async("app_update_call_script", app_update_call_script, {"definitionKey", "scriptId", "patch", "app"});
  t.async("app_retire_call_script", app_retire_call_script, {"definitionKey", "scriptId", "app"});
  t.async("get_lead_script", get_lead_script, {"id", "app"});
  t.async("generate_lead_script", generate_lead_script, {"id", "app"});
  t.async("assist_lead_script", assist_lead_script, {"id", "said", "app"});
  t.async("clear_lead_script", clear_lead_script, {"id", "app"});
}

}  // namespace vantrel::features::leads
