/*
 * Answers the interface's commands on a deal's CRM lists, drafts, documents, health, logs, form
 * links and seats, then puts them in the command table with those of the other deal groups.
 * Control takes one of two paths: the CRM reads need a numeric id and an access obtained from the
 * app, while the rest address the workspace's own v1 routes or go through the definitions helpers.
 * Handlers keep no state between calls; the App passed in is what they share. Failures travel back
 * as the error side of a Result, and arguments are checked before the request that would use them
 * is sent.
 */
#include "features/deals/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/app_request.hpp"
#include "api/crm_client.hpp"
#include "api/crm_relay.hpp"
#include "api/relay.hpp"
#include "core/json/integers.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/url/standard_url.hpp"
#include "features/conversations/conversations.hpp"
#include "features/deals/command_groups.hpp"
#include "features/deals/crm_lists.hpp"
#include "features/deals/deal_links.hpp"
#include "features/deals/deal_reads.hpp"
#include "features/deals/deal_records.hpp"
#include "features/deals/deal_row.hpp"
#include "features/deals/detail_records.hpp"
#include "features/definitions/definitions.hpp"
#include "features/workspace/workspace.hpp"
#include "records/call_logs.hpp"
#include "records/crm_records.hpp"
#include "records/envelopes.hpp"
#include "records/offers.hpp"
#include "records/processing.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"

namespace vantrel::features::deals {

using api::Method;
using shell::App;

Result<int64_t> parse_crm_deal_id(std::string_view id) {
  if (auto parsed = text::parse_signed_decimal(id)) return *parsed;
  // An id that is not a plain whole number, such as "deal-7", cannot name a CRM facility, so the
  // message speaks of a collection that is not held rather than of a malformed id.
  return fail("This workspace does not hold this collection for the deal yet.");
}

namespace {

// The three CRM lists: a 403 is the CRM's own word on this deal's scope, and a refused token gets one
// more try with a fresh one.
constexpr api::CrmCaller kDealLists{
    .signed_out = "load this deal's records.",
    .retry_after_401 = true,
    .refused =
        "The CRM refused this request — this deal may be outside your assigned scope, or this account cannot "
        "read these records."};

// --- The three CRM lists -------------------------------------------------------------------------

template <class Server, class Shown>
Result<std::vector<Shown>> crm_deal_list(App& app, const std::string& id,
                                         api::CrmResult<std::vector<Server>> (*read)(std::string, int64_t),
                                         Shown (*shown)(Server)) {
  // Parsing comes before the access check, so a deal without a numeric id gets its own message
  // even when nobody is signed in to the CRM.
  const auto deal_id = parse_crm_deal_id(id);
  if (!deal_id) return std::unexpected(deal_id.error());
  auto access = api::crm_access(app, kDealLists);
  if (!access) return std::unexpected(std::move(access.error()));
  // The read is handed over as a callable that takes the token, not run once here, so that it can
  // be repeated with a different token. It captures deal_id by reference, which stays valid
  // because the answer is awaited in this same scope.
  auto answer =
      api::crm_run(*access, [&](std::string_view token) { return read(std::string(token), *deal_id); });
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The CRM's order is kept. Each item is moved into its converter, so the answer's own vector
  // must not be read after this loop.
  std::vector<Shown> out;
  out.reserve(answer->size());
  for (auto& item : *answer) out.push_back(shown(std::move(item)));
  return out;
}

// Server and Shown are deduced from the two function pointers, so pairing a read with a converter
// for another record type does not compile. The task and submission lists rely on the same check.
Result<std::vector<DealActivity>> list_deal_activity(std::string id, App& app) {
  return crm_deal_list(app, id, crm_facility_timeline, deal_activity_from_server);
}
Result<std::vector<DealTask>> list_deal_tasks(std::string id, App& app) {
  return crm_deal_list(app, id, crm_facility_tasks, deal_task_from_crm);
}
Result<std::vector<DealSubmission>> list_deal_submissions(std::string id, App& app) {
  return crm_deal_list(app, id, crm_facility_submissions, deal_submission_from_server);
}

// --- Message draft -------------------------------------------------------------------------------

constexpr std::string_view kDraftTypes[] = {"initial_outreach", "document_request",     "status_update",
                                            "offer_presentation", "decline_notification", "follow_up",
                                            "custom"};

// Checks run in a fixed order: numeric id, known draft type, CRM access, then the instructions
// that a custom draft needs. The first one to fail decides the message the user sees, and the CRM
// is asked to write the draft only once all four have passed.
Result<DealMessageDraft> draft_deal_message(std::string id, std::string draft_type,
                                            std::optional<std::string> tone,
                                            std::optional<std::string> custom_instructions, App& app) {
  const auto deal_id = parse_crm_deal_id(id);
  if (!deal_id) return std::unexpected(deal_id.error());
  if (std::find(std::begin(kDraftTypes), std::end(kDraftTypes), draft_type) == std::end(kDraftTypes))
    return fail("That is not a draft the CRM knows how to write.");
  // The tenant held by this access becomes part of the route below, which is why names_tenant is
  // set here and not for the three lists.
  auto access = api::crm_access(app, {.signed_out = "draft a message.", .names_tenant = true});
  if (!access) return std::unexpected(std::move(access.error()));
  Json body = Json::object();
  body["entity_type"] = "facility";
  body["entity_id"] = *deal_id;
  body["draft_type"] = draft_type;
  // A blank tone is left out of the body altogether rather than sent as an empty string; the
  // instructions are treated the same way.
  if (auto t = text::trimmed_or_none(tone)) body["tone"] = *t;
  const auto instructions = text::trimmed_or_none(custom_instructions);
  if (instructions) body["custom_instructions"] = *instructions;
  // Only "custom" depends on the instructions. Because they were trimmed first, a value of three
  // spaces counts as missing here, while "follow_up" goes ahead without any.
  if (draft_type == "custom" && !instructions) return fail("Say what the message should cover.");
  auto answer = api::crm_read<records::CrmEnvelope<records::AiDraft>>(
      *access, Method::post, route("api/v1/t/{}/zub/ai-draft", access->tenant), body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // An envelope without data is not an error: it gives a default-constructed draft, so the caller
  // gets a result with nothing written in it.
  auto draft = std::move(answer->data).value_or(records::AiDraft{});
  return DealMessageDraft{std::move(draft.subject), std::move(draft.body_text),
                          std::move(draft.suggested_recipients)};
}

// --- Document processing -------------------------------------------------------------------------

Result<records::DealProcessingStart> read_processing_answer(int status, const Json& answer) {
  // Sorts an answer into three outcomes: 409 is a successful result that asks for an overwrite,
  // any other status outside 200 to 299 is a failure, and the rest is a started run. The 409 test
  // must stay first, since the range test would otherwise turn it into an error and lose the list.
  records::DealProcessingStart out;
  if (status == 409) {
    out.needsOverwrite = true;
    // Entries that are not strings are skipped, and a missing list leaves superseded empty.
    // needsOverwrite is already set by then, so the question still reaches the user.
    if (answer.is_object())
      if (const auto list = answer.find("superseded"); list != answer.end() && list->is_array())
        for (const auto& item : *list)
          if (item.is_string()) out.superseded.push_back(item.get<std::string>());
    return out;
  }
  if (status < 200 || status > 299) {
    // The server's own sentence is preferred when it has one. A 500 with an error message of
    // "Busy" fails with "Busy"; the same status with a blank or missing message falls through to
    // "HTTP 500".
    if (answer.is_object())
      if (const auto error = answer.find("error"); error != answer.end() && error->is_object())
        if (const auto message = error->find("message"); message != error->end() && message->is_string())
          if (!text::trim_white_space(message->get_ref<const std::string&>()).empty())
            return fail(message->get<std::string>());
    return fail(fmt::format("HTTP {}", status));
  }
  // A count that is present but is not an exact 64-bit integer becomes 0; an absent one leaves the
  // record's default. Neither makes a started run look like a failure.
  if (answer.is_object())
    if (const auto data = answer.find("data"); data != answer.end() && data->is_object())
      if (const auto count = data->find("documentCount"); count != data->end())
        out.documentCount = json::exact_i64(*count).value_or(0);
  return out;
}

// Sent once, not logged, and the answer read before its status: a second POST could start the
// processor twice, and a 409 carries the list the interface needs.
Result<records::DealProcessingStart> process_deal_documents(std::string id, bool overwrite, App& app) {
  Json body = Json::object();
  // The wire name of the flag is "replace". A call with false can come back with needsOverwrite
  // set, and the same call with true is then the way to go ahead.
  body["replace"] = overwrite;
  auto request = api::prepare_app_request(app, Method::post,
                                          route("v1/definitions/deals/rows/{}/process", route_id("deal", id)),
                                          body, {});
  if (!request) return fail(std::move(request.error().message));
  auto answer = api::send_app_request_once(*request);
  if (!answer) return fail(std::move(answer.error().message));
  const std::string text = text::utf8_lossy(answer->body);
  // A blank body leaves this null, which read_processing_answer accepts: an empty 204 is a started
  // run and an empty 502 becomes "HTTP 502". A body that has text but is not JSON fails here
  // whatever its status was.
  Json value;
  if (!text::trim_white_space(text).empty()) {
    auto parsed = json::parse(text);
    if (!parsed) return fail(fmt::format("unexpected response shape: {}", parsed.error().message));
    value = std::move(*parsed);
  }
  return read_processing_answer(answer->status, value);
}

// --- AI insights and health ----------------------------------------------------------------------

Result<std::string> trimmed_deal_id(std::string_view id) {
  // The trimmed view points into the caller's string, so a copy is returned. Unlike
  // parse_crm_deal_id this accepts non-numeric ids: " deal-7 " gives "deal-7", and only a blank
  // one is refused.
  const auto trimmed = text::trim_white_space(id);
  if (trimmed.empty()) return fail("That deal id is empty.");
  return std::string(trimmed);
}

// Has three outcomes the caller must tell apart: an error, a success holding no insights, and a
// success holding them.
Result<std::optional<records::DealAiInsights>> deal_ai_insights(std::string id, App& app) {
  const auto deal_id = trimmed_deal_id(id);
  if (!deal_id) return std::unexpected(deal_id.error());
  auto answer = api::get_optional<records::Data<records::DealAiInsights>>(
      app, route("v1/definitions/deals/rows/{}/ai/insights", route_id("deal", *deal_id)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) return std::optional<records::DealAiInsights>();
  return std::optional<records::DealAiInsights>(std::move((*answer)->data));
}

// Reshapes the health answer into a fixed set of five members, so the interface can read each of
// them without testing for its presence.
Result<Json> get_deal_health_score(std::string id, App& app) {
  const auto deal_id = trimmed_deal_id(id);
  if (!deal_id) return std::unexpected(deal_id.error());
  auto answer = api::relay(app, Method::get, route("v1/definitions/deals/rows/{}/health", route_id("deal", *deal_id)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const Json health = api::take_data(std::move(*answer));
  // Returns null both when the answer is not an object and when the member is absent, so an
  // incomplete answer still produces a full result.
  auto member = [&](const char* name) -> Json {
    if (!health.is_object()) return nullptr;
    const auto found = health.find(name);
    return found == health.end() ? Json(nullptr) : *found;
  };
  Json out = Json::object();
  out["band"] = member("band");
  // The server's "factors" are published as "components". Anything other than an array is replaced
  // by an empty one, so a reader can loop over it directly.
  const Json factors = member("factors");
  out["components"] = factors.is_array() ? factors : Json::array();
  out["grade"] = member("grade");
  out["score"] = member("score");
  // Always empty: nothing from the answer is copied into it.
  out["signals"] = Json::array();
  return out;
}

// --- Agents directory ----------------------------------------------------------------------------

Result<std::vector<records::AgentDirectoryEntry>> list_agents_directory(App& app) {
  auto answer = api::relay(app, Method::get, route("v1/workspace/members"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The whole answer is passed on, with no data member taken out first; finding the rows in it is
  // left to agent_directory_rows.
  return workspace::agent_directory_rows(*answer);
}

// --- Texts and calls -----------------------------------------------------------------------------

std::optional<std::string> non_blank_text(const std::optional<std::string>& text) { return non_blank(text); }

// Turns a log entry's contact and sender into from and to by direction. With contact Ann and
// sender Bo, an inbound text reads from Ann to Bo and an outbound one from Bo to Ann. Blank fields
// become absent, except id and direction, which become empty strings.
TextEntry text_entry_from_log(const records::AppTextLogEntry& entry) {
  TextEntry out;
  out.id = entry.id ? std::to_string(*entry.id) : std::string();
  out.direction = non_blank_text(entry.direction).value_or("");
  // Only the exact word "inbound" counts; a missing direction or another spelling is laid out as
  // outbound.
  const bool inbound = entry.direction == "inbound";
  const auto contact_name = non_blank_text(entry.contact_name);
  const auto sender_name = non_blank_text(entry.sender_name);
  const auto contact = non_blank_text(entry.contact_identifier);
  out.fromName = inbound ? contact_name : sender_name;
  // The entry's one identifier belongs to the contact, so the number on the sender's side stays
  // empty in both directions.
  out.fromNumber = inbound ? contact : std::nullopt;
  out.toName = inbound ? sender_name : contact_name;
  out.toNumber = inbound ? std::nullopt : contact;
  out.body = non_blank_text(entry.content);
  out.deliveryStatus = non_blank_text(entry.status);
  // The error message and provider sit in a nested part that an entry may lack; without it both
  // stay unset.
  if (entry.text) {
    out.errorMessage = non_blank_text(entry.text->error_message);
    out.provider = non_blank_text(entry.text->provider);
  }
  out.sentAt = non_blank_text(entry.occurred_at);
  return out;
}

// The conversation log of one record: its kind's definition, then up to 200 entries of `member`.
template <class LogEntry, class Shown>
Result<std::vector<Shown>> list_record_log(App& app, const std::string& id, const std::optional<std::string>& entity,
                                           std::string_view member, Shown (*shown)(const LogEntry&)) {
  // A missing or blank entity means a deal, which goes by the kind "facility".
  const std::string kind = text::trimmed_or_none(entity).value_or("facility");
  // An empty id would drop the record filter and list the whole workspace's log as this deal's.
  if (text::trim_white_space(id).empty()) return fail("That deal id is empty.");
  auto definition = definitions::definition_for_kind(app, kind);
  if (!definition) return std::unexpected(std::move(definition.error()));
  // The member name does three jobs: it picks the route, it is the key looked up in the answer,
  // and it is the noun in the error text. Any value but "texts" selects the calls route.
  Route path = member == "texts" ? route("v1/comms/texts") : route("v1/comms/calls");
  path.query("limit", 200);
  if (!definition->empty()) path.query("definitionId", *definition).query("rowId", id);
  auto answer = api::relay(app, Method::get, path);
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<Shown> out;
  // An answer that is no object, or whose list is absent or null, counts as an empty log. A list
  // that is there but cannot be read is an error, so a changed format does not pass for a deal
  // without messages.
  if (!answer->is_object()) return out;
  const auto entries = answer->find(member);
  if (entries == answer->end() || entries->is_null()) return out;
  auto read = records::from_value<std::vector<LogEntry>>(*entries);
  if (!read) return fail(fmt::format("The {} came back in a shape this app does not know: {}", member, read.error().message));
  out.reserve(read->size());
  for (const auto& entry : *read) out.push_back(shown(entry));
  return out;
}

Result<std::vector<TextEntry>> list_deal_texts(std::string id, std::optional<std::string> entity, App& app) {
  return list_record_log<records::AppTextLogEntry>(app, id, entity, "texts", text_entry_from_log);
}
Result<std::vector<records::CallEntry>> list_deal_calls(std::string id, std::optional<std::string> entity, App& app) {
  return list_record_log<records::AppCallLogEntry>(app, id, entity, "calls", conversations::call_entry_from_log);
}

// --- Form link -----------------------------------------------------------------------------------

bool is_minted_form_link(std::string_view link) {
  // The link is parsed rather than compared as text, so scheme, host and path are judged
  // separately. The path needs the slash after "form": /form/abc passes and /forms/abc does not.
  const auto parsed = url::parse_special_url(link);
  return parsed && parsed->scheme == "https" && !parsed->host.empty() && parsed->path.starts_with("/form/");
}

// Every argument is checked before anything goes out, and the checks leave exactly one of form and
// pasted link set. The result is the recipient the server reports, or an empty string when it
// reports none.
Result<std::string> send_deal_form_link(std::string id, std::string entity, std::optional<std::string> link,
                                        std::optional<std::string> form_id, std::optional<bool> prefill,
                                        std::string medium, std::optional<std::string> recipient_email,
                                        std::optional<std::string> recipient_phone, std::optional<std::string> subject,
                                        std::optional<std::string> message, App& app) {
  std::string_view key;
  if (entity == "lead")
    key = "leads";
  else if (entity == "facility")
    key = "facilities";
  else
    return fail("That record kind cannot receive a form link.");
  if (medium != "sms" && medium != "email") return fail("The link can go out by SMS or email only.");
  // Trimming turns blank strings into absent values, so the pairing rules below treat a field of
  // spaces as not filled in.
  const auto form = text::trimmed_or_none(form_id);
  const auto pasted = text::trimmed_or_none(link);
  if (form && pasted) return fail("Pick one of our forms or paste a link — not both.");
  const bool prefilled = prefill.value_or(false);
  // This comes before the test for neither being given, so asking for prefill with no form and no
  // link gets the prefill message.
  if (prefilled && !form)
    return fail("A prefilled link needs one of our own forms — there is nothing to fill a pasted link in from.");
  if (!form && !pasted) return fail("Pick one of our forms, or paste a link.");
  if (pasted && !is_minted_form_link(*pasted))
    return fail("That is not a minted form link — it must be an https portal link with a /form/ path.");
  if (text::trim_white_space(id).empty())
    return fail(entity == "lead" ? "That lead id is empty." : "That deal id is empty.");

  Json body = Json::object();
  body["medium"] = medium;
  if (pasted)
    body["url"] = *pasted;
  else
    body["formId"] = *form;
  // Sent only when true; an absent flag and an explicit false give the same body.
  if (prefilled) body["prefill"] = true;
  // Only the address that fits the medium is looked at: for email the phone is ignored, and for
  // SMS the email is. If it is blank, the request goes without a recipient.
  if (auto recipient = text::trimmed_or_none(medium == "email" ? recipient_email : recipient_phone))
    body["recipient"] = *recipient;
  if (auto m = text::trimmed_or_none(message)) body["message"] = *m;
  if (auto s = text::trimmed_or_none(subject)) body["subject"] = *s;
  auto answer = definitions::send_row_form_link(app, key, id, std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  const Json place = api::take_data(std::move(*answer));
  // The send has already succeeded here, so an answer that names no recipient still counts as
  // success; an error could lead the user to send the link twice.
  if (!place.is_object()) return std::string();
  const auto recipient = place.find("recipient");
  return recipient != place.end() && recipient->is_string() ? recipient->get<std::string>() : std::string();
}

// --- Seat ----------------------------------------------------------------------------------------

Result<Json> assign_deal_seat(std::string id, std::string seat, std::string target_id, App& app) {
  // These three seats exist but are not set by this command, so they get a pointer to the role
  // picker instead of the message for an unknown seat.
  if (seat == "closer" || seat == "processing-agent" || seat == "originating-agent")
    return fail("A person on a deal is assigned from the record's own role picker here.");
  if (seat != "team" && seat != "lender") return fail("That seat does not exist.");
  // A lender is attached as a linked record, while a team is a seat on the deal's own row, so the
  // two take different paths. Both report success as JSON null.
  if (seat == "lender") {
    auto linked = link_deal_record(app, id, "lender", target_id);
    if (!linked) return std::unexpected(std::move(linked.error()));
    return Json(nullptr);
  }
  if (auto ok = check_deal_id(id); !ok) return std::unexpected(ok.error());
  auto answer = definitions::set_row_seat(app, "deals", id, "team", std::string(text::trim_white_space(target_id)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json(nullptr);
}

}  // namespace

// Each list of names follows the order of its handler's parameters, with "app" in the place of the
// App reference, so changing a signature means changing its list. The names are what the interface
// sends: the form link's `link` parameter, for example, arrives as "url".
void register_commands(shell::CommandTable& t) {
  t.async("list_deal_activity", list_deal_activity, {"id", "app"});
  t.async("list_deal_tasks", list_deal_tasks, {"id", "app"});
  t.async("list_deal_submissions", list_deal_submissions, {"id", "app"});
  t.async("draft_deal_message", draft_deal_message, {"id", "draftType", "tone", "customInstructions", "app"});
  t.async("process_deal_documents", process_deal_documents, {"id", "overwrite", "app"});
  t.async("deal_ai_insights", deal_ai_insights, {"id", "app"});
  t.async("get_deal_health_score", get_deal_health_score, {"id", "app"});
  t.async("list_agents_directory", list_agents_directory, {"app"});
  t.async("list_deal_texts", list_deal_texts, {"id", "entity", "app"});
  t.async("list_deal_calls", list_deal_calls, {"id", "entity", "app"});
  t.async("send_deal_form_link", send_deal_form_link,
          {"id", "entity", "url", "formId", "prefill", "medium", "recipientEmail", "recipientPhone", "subject",
           "message", "app"});
  t.async("assign_deal_seat", assign_deal_seat, {"id", "seat", "targetId", "app"});
  // The remaining groups register themselves through this one call, so a new group has to be added
  // here to be reachable by the same route.
  register_deal_commands(t);
  register_deal_change_commands(t);
  register_deal_servicing_commands(t);
  register_deal_ai_commands(t);
  register_deal_upload_commands(t);
  register_offer_commands(t);
  register_lender_commands(t);
}

}  // namespace vantrel::features::deals
