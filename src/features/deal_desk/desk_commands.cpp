/*
 * Carries out the deal desk commands for intake, page statuses, merchant portal access, linked
 * leads and the heartbeat. Arguments are turned into a route and sometimes a JSON body, sent
 * through the relay helpers, and the answer is passed on or reduced to what the caller needs. A
 * failed step ends the command at once with its own error. Nothing is kept between calls, so a
 * status change looks up the page afresh.
 */
#include "features/deal_desk/desk_commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/deal_desk/deals_page.hpp"
#include "features/deal_desk/frame.hpp"
#include "features/deal_desk/records.hpp"
#include "features/deals/deals.hpp"
#include "features/definitions/definitions.hpp"
#include "records/definitions.hpp"

namespace vantrel::features::deal_desk {

namespace {

using api::Method;
using api::relay;
using shell::App;

// Counted in characters after trimming, not in bytes, so a name with accented letters is not cut
// short.
constexpr std::size_t kLegalNameLimit = 255;
// The bands a status may be filed under, compared byte for byte: "stips" passes and "Stips" is
// refused.
constexpr std::array<std::string_view, 7> kDealStages{"intake",  "underwriting", "stips",  "decision",
                                                      "funding", "servicing",    "outcome"};

// --- The deals page's statuses --------------------------------------------------------------------

// A text member counts when it is a string that is not blank; it is used trimmed.
std::optional<std::string> given_text(const Json& input, const char* key) {
  // A missing key, a number or a null all read as not given, so a wrong type is ignored rather
  // than reported.
  const auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return text::trimmed_or_none(it->get<std::string>());
}

// Only a JSON boolean counts; the text "true" and the number 1 read as not given. Keeping none
// apart from false lets an edit switch a flag off without touching flags it does not mention.
std::optional<bool> given_flag(const Json& input, const char* key) {
  const auto it = input.find(key);
  if (it == input.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// --- Merchant portal access and the deal's links --------------------------------------------------

Route invitations_route(std::string_view deal_id) {
  return deal_row_route("merchant-invitations", route_id("deal", deal_id));
}

}  // namespace

api::PassedOn deal_intake(Json input, App& app) {
  if (!input.is_object()) return fail("The intake needs a form to send.");
  const auto merchant = input.find("merchant");
  if (merchant == input.end() || !merchant->is_object()) return fail("The intake needs the merchant block.");
  const auto legal_name = merchant->find("legal_name");
  // The view points into the string held by input, which get_ref exposes without a copy; a view of
  // a temporary copy would dangle after this statement. A missing or non-text name becomes an
  // empty view and fails the same check as a blank one.
  const std::string_view name = legal_name != merchant->end() && legal_name->is_string()
                                    ? text::trim_white_space(legal_name->get_ref<const std::string&>())
                                    : std::string_view();
  if (name.empty() || text::length_in_characters(name) > kLegalNameLimit)
    return fail("The merchant needs its legal name (up to 255 characters).");
  // The body is built from the whole input, and a failure there is returned before any request is
  // sent.
  auto body = deals::deal_intake_body(input);
  if (!body) return std::unexpected(std::move(body.error()));
  return api::relay_data(app, Method::post,
                         route("v1/definitions/{}/rows/intake", route_key("definition", kDealsKey)),
                         std::move(*body));
}

// A new status's saved form after a creation; nothing after a change.
Result<std::optional<records::DefinitionStatus>> save_deal_status_def(std::optional<std::string> value, Json input,
                                                                      App& app) {
  if (!input.is_object()) return fail("The status must be an object.");
  auto band = given_text(input, "stage");
  // The band may come under "queue" as well; "stage" wins when both hold text, and a blank "stage"
  // falls through to it.
  if (!band) band = given_text(input, "queue");
  if (band && std::find(kDealStages.begin(), kDealStages.end(), *band) == kDealStages.end())
    return fail("That is not a band this page files statuses under.");
  const auto label = given_text(input, "label");
  const auto colour = given_text(input, "color");
  // No colour leaves the tone unset, so an edit keeps the stored one. A colour that is given but
  // unknown does become "secondary".
  const auto tone = colour ? std::optional<std::string>(tone_from_colour(*colour)) : std::nullopt;
  const auto terminal = given_flag(input, "is_terminal");
  const auto active = given_flag(input, "is_active");
  // Tested before the page is fetched, so an input with nothing usable costs no request.
  if (!band && !label && !tone && !terminal && !active) return fail("Nothing to change.");

  auto page = fetch_facility_definition(app);
  if (!page) return std::unexpected(std::move(page.error()));
  // A value that is not blank selects the edit path; none or blank selects a creation. The page is
  // fetched for both, so a creation also fails when the workspace has no deals page.
  if (const auto named = text::trimmed_or_none(value)) {
    if (auto checked = check_status_value(*named); !checked) return std::unexpected(std::move(checked.error()));
    auto status = find_status_by_value(*page, *named);
    if (!status) return std::unexpected(std::move(status.error()));
    // The patch addresses the status by its id, which is why the value had to be looked up on the
    // page first. Members that were not given are passed as none.
    auto patched = definitions::patch_definition_status(
        app, kDealsKey, status->id,
        {.label = label, .tone = tone, .group_label = band, .is_terminal = terminal, .is_active = active});
    if (!patched) return std::unexpected(std::move(patched.error()));
    return std::nullopt;
  }
  // An edit can do without a label, but a creation derives the value from it. An input with only a
  // stage therefore passes the earlier check and stops here.
  if (!label) return fail("A new status needs its label.");
  // "Docs In" gives "docs_in". A label such as "!!!" gives an empty value, and the check below
  // refuses it before anything is posted.
  std::string derived = status_value_from_label(*label);
  if (auto checked = check_status_value(derived); !checked) return std::unexpected(std::move(checked.error()));
  // Anything not given gets a plain default here: the "secondary" tone, no band and not terminal.
  auto saved = definitions::post_definition_status<records::DefinitionStatus>(
      app, kDealsKey, std::move(derived), *label, tone.value_or("secondary"), band.value_or(""),
      terminal.value_or(false));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return std::optional<records::DefinitionStatus>(std::move(*saved));
}

Result<std::string> invite_deal_merchant(std::string id, std::string email, std::optional<std::string> name,
                                         App& app) {
  // The address is only tested for being blank, not for its form, and is sent trimmed.
  const auto address = text::trimmed_or_none(email);
  if (!address) return fail("An email address is required to send an invite.");
  Json body = Json::object();
  body["email"] = *address;
  body["name"] = name.value_or("");
  body["baseUrl"] = "";
  auto answer = relay(app, Method::post, invitations_route(id), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The `data` member is read whatever it holds: a top-level link beside it does not count.
  const Json invitation = api::take_data(std::move(*answer));
  if (invitation.is_object()) {
    const auto link = invitation.find("inviteUrl");
    // Trimming serves the blank test only; the link is returned exactly as it was answered.
    if (link != invitation.end() && link->is_string() &&
        !text::trim_white_space(link->get_ref<const std::string&>()).empty())
      return link->get<std::string>();
  }
  return fail(
      "The invitation was created but the service answered no link for it. Invite again, and tell support if it "
      "keeps happening.");
}

Result<Json> list_deal_merchant_access(std::string id, App& app) {
  auto answer = relay(app, Method::get, invitations_route(id));
  if (!answer) return answer;
  // An answer without a "data" array leaves this list empty, so it reads as no invitations rather
  // than as a failure.
  Json views = Json::array();
  if (answer->is_object())
    if (const auto data = answer->find("data"); data != answer->end() && data->is_array())
      for (const auto& invitation : *data) views.push_back(deals::merchant_invitation_view(invitation));
  return views;
}

Result<void> revoke_deal_merchant_access(std::string access_id, std::optional<std::string> deal_id, App& app) {
  // The invitation's route runs through the deal's row, so a missing or blank deal id is refused
  // before the route is built.
  if (!text::trimmed_or_none(deal_id))
    return fail("This app cannot revoke portal access without the deal it belongs to.");
  // For deal 42 and invitation 7 the path is v1/definitions/deals/rows/42/merchant-invitations/7.
  auto answer = relay(app, Method::del,
                      deal_row_route("merchant-invitations/{}", route_id("deal", *deal_id),
                                     {route_id("invitation", access_id)}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

Result<void> set_deal_merchant(std::string id, std::optional<std::string> counterparty_id, App& app) {
  return deals::link_deal_record(app, id, "merchant", counterparty_id);
}

Result<std::vector<LinkedLead>> list_deal_linked_leads(std::string id, App& app) {
  auto answer = deal_desk_get(app, deal_row_route("relationships", route_id("deal", text::trim_white_space(id))));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->is_object()) return std::vector<LinkedLead>{};
  const auto lead = answer->find("lead");
  // A deal without a lead returns before the leads page is fetched, which saves the second
  // request.
  if (lead == answer->end() || lead->is_null()) return std::vector<LinkedLead>{};
  auto columns = definitions::fetch_leads_definition(app);
  if (!columns) return std::unexpected(std::move(columns.error()));
  // The row stays null when the lead is not an object or has no "row". It is still read, so any
  // lead that is not null gives exactly one entry.
  Json row;
  if (lead->is_object())
    if (const auto it = lead->find("row"); it != lead->end()) row = *it;
  const auto read = definitions::lead_from_row(row, *columns);
  return std::vector<LinkedLead>{{read.id, read.business, read.status, read.email, read.phone}};
}

api::PassedOn heartbeat_stops(App& app) {
  // The answer is handed on whole, without taking its "data" member out.
  return relay(app, Method::get, route("v1/workspace/heartbeat/stops"));
}

api::PassedOn elect_heartbeat_for_self(bool enabled, App& app) {
  // A text key paired with a value makes the braces an object, {"enabled": true}, not an array.
  return relay(app, Method::put, route("v1/workspace/heartbeat/me"), Json{{"enabled", enabled}});
}

}  // namespace vantrel::features::deal_desk
