/*
 * Carries out the interface's commands for conversations, calls, recordings, phone numbers,
 * message templates, inboxes, mailboxes and automated e-mails. A typical handler checks its input,
 * sends one or more requests, returns the first error it meets and converts the answer into the
 * interface's type. Handlers that create something do their local checks and lookups first,
 * because the later requests depend on ids from the earlier ones. Template commands pass the
 * answer on unconverted. No state is kept between calls, so lists are fetched again when needed,
 * and register_commands binds the handlers to their names.
 */
#include "features/conversations/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "api/browser_sign_in.hpp"
#include "api/relay.hpp"
#include "core/json/values.hpp"
#include "core/text.hpp"
#include "features/conversations/automated_emails.hpp"
#include "features/conversations/calls.hpp"
#include "features/conversations/client.hpp"
#include "features/conversations/inboxes.hpp"
#include "features/conversations/integration_commands.hpp"
#include "features/conversations/records.hpp"
#include "features/definitions/definitions.hpp"
#include "features/workspace/workspace.hpp"
#include "records/envelopes.hpp"
#include "records/files.hpp"

namespace vantrel::features::conversations {
namespace {

using api::Method;
using shell::App;

// Sent as the limit when a conversation's messages are read; that command takes no page argument.
constexpr int64_t kMessagePageSize = 100;
// Sent as the limit of a search for numbers to buy.
constexpr int kAvailableNumbers = 20;

bool is_blank(std::string_view text) {
  return text::trim_white_space(text).empty();
}

// An answer's member copied whatever its type, or none when the answer is no object or lacks it.
std::optional<Json> member_copy(const Json& answer, std::string_view key) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(std::string(key));
  // A member that is present but null is still returned, as an optional that holds a null. Callers
  // that test the optional therefore test for the key and not for a useful value.
  if (it == answer.end()) return std::nullopt;
  return *it;
}

// Reads an answer into a record type and words the failure for the user. The sentence is a format
// pattern with one {} that receives the reader's message. It is known at run time only, hence
// fmt::runtime, so a stray brace in a new sentence would show up as an exception and not as a
// compile error.
template <class T>
Result<T> read_answer(const Json& answer, std::string_view sentence) {
  auto read = records::from_value<T>(answer);
  if (!read) return fail(fmt::format(fmt::runtime(sentence), read.error().message));
  return std::move(*read);
}

// ---- conversations and messages ----

Result<ConversationPage> list_conversations(uint32_t page, std::optional<bool> connected, App& app) {
  // No record filter is given, so this lists the workspace's conversations; only the connected
  // switch narrows it.
  return fetch_conversations(app, std::nullopt, connected, page);
}

// The medium is accepted and not sent: a conversation's messages are one list whatever its medium.
Result<std::vector<ConversationMessage>> conversation_messages(int64_t conversationId, std::optional<std::string>,
                                                               App& app) {
  auto answer = api::relay(
      app, Method::get, route("v1/comms/conversations/{}/messages", conversationId).query("limit", kMessagePageSize));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto wire = list_member<records::AppMessage>(*answer, "messages");
  if (!wire) return std::unexpected(std::move(wire.error()));
  std::vector<ConversationMessage> messages;
  messages.reserve(wire->size());
  // Messages keep the order the platform sent them in, whereas fetch_conversations sorts its list.
  for (const auto& m : *wire) messages.push_back(conversation_message_from_wire(m));
  return messages;
}

Result<ConversationMessage> send_conversation_message(int64_t conversationId, std::string content,
                                                      std::optional<std::string> subject,
                                                      std::optional<std::vector<records::PickedFile>> attachments,
                                                      std::optional<std::string> medium, App& app) {
  // The trimmed text is what gets sent, so the blank check and the message agree: "  hi " goes out
  // as "hi".
  const std::string text(text::trim_white_space(content));
  if (text.empty()) return fail("Write something to send.");
  // The whole message is refused when files are attached, so the text cannot go out without them
  // unnoticed. An empty attachment list is the same as none.
  if (attachments && !attachments->empty())
    return fail("Attachments do not ride this workspace's messages yet — the message was NOT sent.");
  // The subject is dropped for a medium that is not e-mail, so a subject left over in the form
  // does not reach the request body.
  if (!is_email_medium(medium)) subject.reset();
  auto answer = api::relay(app, Method::post, route("v1/comms/conversations/{}/messages", conversationId),
                           message_body(text, subject));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The POST has succeeded by this point, so the sentence says the message was sent. A caller that
  // took this error for a failed send and tried again would send it twice.
  auto sent = read_answer<records::AppMessage>(
      *answer, "The message was sent but came back in a shape this app does not know: {}");
  if (!sent) return std::unexpected(std::move(sent.error()));
  return conversation_message_from_wire(*sent);
}

Result<Json> mark_conversation_read(int64_t conversationId, std::optional<std::string>, App& app) {
  auto read = post_conversation_read(app, conversationId);
  if (!read) return std::unexpected(std::move(read.error()));
  // Success is a JSON null; the same answer is used by the other commands here that have nothing
  // to show.
  return Json();
}

// ---- starting a conversation ----

bool is_call_or_sms(std::string_view medium) {
  // The comparison is exact, so "SMS" does not match and its address would be treated as plain
  // text.
  return medium == "call" || medium == "sms";
}

// The display name is accepted and not used: the platform names the record itself.
Result<Conversation> start_conversation(std::string entityType, std::string entityId, std::string,
                                        std::string contactIdentifier, std::string medium, std::string contactName,
                                        std::string accountIdentifier, App& app) {
  std::string address;
  // Calls and texts are addressed by a normalised number, so "(555) 010-0199" opens on
  // "+15550100199". Other media keep the address as typed, apart from the white space around it.
  if (is_call_or_sms(medium)) {
    auto number = dialable_number(contactIdentifier);
    if (!number) return fail("A thread on this medium is addressed by phone number, and that is not one.");
    address = std::move(*number);
  } else {
    address = std::string(text::trim_white_space(contactIdentifier));
  }
  // Reached empty only by the other media, since a normalised number has at least seven digits.
  if (address.empty()) return fail("A thread needs an address to open on.");
  // The thread is tied to a record when both the type and the id are given. If either is blank it
  // opens unlinked, without an error.
  const bool link = !is_blank(entityType) && !is_blank(entityId);
  std::string collection;
  std::string definition;
  if (link) {
    // Both lookups run before the thread is created, so an unknown kind of record stops the
    // command while nothing has been opened. The collection key is for the returned conversation,
    // the definition id for the link request.
    auto key = definitions::record_kind_collection(entityType);
    if (!key) return fail(fmt::format("This workspace keeps no board for {} records.", entityType));
    collection = std::move(*key);
    auto id = definitions::definition_for_kind(app, entityType);
    if (!id) return std::unexpected(std::move(id.error()));
    definition = std::move(*id);
  }
  // The last argument is the contact's role, which this command does not collect and sends empty.
  auto created = create_conversation(app, medium, std::string(text::trim_white_space(accountIdentifier)), address,
                                     contactName, "");
  if (!created) return std::unexpected(std::move(created.error()));
  auto wire = read_answer<records::AppConversation>(
      *created, "The thread opened but came back in a shape this app does not know: {}");
  if (!wire) return std::unexpected(std::move(wire.error()));
  Conversation conversation = conversation_from_wire(*wire);
  // The interface's conversation carries its id as text, while the routes take a number, so it is
  // parsed back here. The id is required even when there is no record to link.
  const auto id = parse_signed_id(conversation.id);
  if (!id) return fail("The thread opened with no id, so there is nowhere to put the message.");
  if (link) {
    // Linking needs the new thread's id, so it has to follow the creation. An error here is
    // returned although the thread already exists on the platform.
    auto attached = attach_conversation_record(app, *id, definition, entityId);
    if (!attached) return std::unexpected(std::move(attached.error()));
    // The returned conversation names the record by its collection key, not by the entity type the
    // caller passed. These fields are filled in here because the thread was read before it was
    // linked.
    conversation.entityType = std::move(collection);
    conversation.entityId = std::move(entityId);
  }
  return conversation;
}

// ---- calls dialled and logged on records ----

constexpr std::string_view kDispositions[] = {"answered",     "no_answer",         "voicemail", "busy",
                                               "wrong_number", "callback_scheduled"};

// Checks a call entered by hand and builds its request body. It sends nothing, so log_record_call
// can run it first and reject bad input before a thread is opened.
Result<Json> logged_call_body(const std::string& direction, const std::string& result, int64_t duration,
                              const std::string& notes, const std::string& started_at) {
  if (direction != "outbound" && direction != "inbound") return fail("A call came in or went out.");
  if (std::ranges::find(kDispositions, result) == std::end(kDispositions))
    return fail("That is not a disposition this app logs.");
  // Zero is accepted, which suits a call nobody picked up.
  if (duration < 0) return fail("A call cannot have run for less than no time.");
  const std::string start(text::trim_white_space(started_at));
  if (start.empty()) return fail("A logged call needs when it started.");
  Json body = {{"direction", direction},
               {"started_at", start},
               {"duration_seconds", duration},
               {"result", result},
               {"content", std::string(text::trim_white_space(notes))},
               {"provider", ""}};
  // Only these two results count as picked up, and the answer time is set to the start: an
  // "answered" call started at T gets answered_at T, while a "voicemail" call has no such key.
  if (result == "answered" || result == "callback_scheduled") body["answered_at"] = start;
  return body;
}

Result<records::CallEntry> dial_record_number(std::string entityType, std::string entityId, std::string phone,
                                              App& app) {
  // The number is trimmed but not normalised, unlike in log_record_call: "(555) 010-0199" is sent
  // with its punctuation.
  const std::string number(text::trim_white_space(phone));
  if (number.empty()) return fail("A dial needs the number to ring.");
  auto definition = definitions::definition_for_kind(app, entityType);
  if (!definition) return std::unexpected(std::move(definition.error()));
  // This request names the record in its body with camel-case keys; log_record_call links through
  // a request of its own instead.
  auto answer = api::relay(app, Method::post, route("v1/comms/calls/dial"),
                           Json{{"definitionId", *definition}, {"rowId", entityId}, {"phone", number}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto entry = read_answer<records::AppCallLogEntry>(
      *answer, "The call was placed but came back in a shape this app does not know: {}");
  if (!entry) return std::unexpected(std::move(entry.error()));
  // The dialled number replaces whatever contact identifier the answer had, so the entry shows the
  // number that was rung. It has to be set before the conversion, which copies it to the caller's
  // or the callee's side.
  entry->contact_identifier = number;
  return call_entry_from_log(*entry);
}

Result<records::CallEntry> log_record_call(std::string entityType, std::string entityId,
                                           std::string contactIdentifier, std::string contactName,
                                           std::string direction, std::string result, int64_t durationSeconds,
                                           std::string notes, std::string startedAt, App& app) {
  // The order matters from here on: body, number and definition are settled before the first POST.
  // Then three requests follow, each needing the one before: open the thread, link it to the
  // record, log the call in it.
  auto body = logged_call_body(direction, result, durationSeconds, notes, startedAt);
  if (!body) return std::unexpected(std::move(body.error()));
  const auto number = dialable_number(contactIdentifier);
  if (!number) return fail("A logged call needs the number it was on, and that is not one.");
  const std::string name(text::trim_white_space(contactName));
  auto definition = definitions::definition_for_kind(app, entityType);
  if (!definition) return std::unexpected(std::move(definition.error()));
  // The thread is opened on the "call" medium with an empty account identifier and an empty
  // contact role, since a call logged by hand supplies neither.
  auto created = create_conversation(app, "call", "", *number, name, "");
  if (!created) return std::unexpected(std::move(created.error()));
  auto wire = read_answer<records::AppConversation>(
      *created, "The call thread opened but came back in a shape this app does not know: {}");
  if (!wire) return std::unexpected(std::move(wire.error()));
  // The name comes from the platform's answer, not from the typed one, so the entry shows the
  // contact as the thread has it.
  const std::string contact_name = wire->contact_name.value_or("");
  const auto id = parse_signed_id(conversation_from_wire(*wire).id);
  if (!id) return fail("The call thread opened with no id, so there is nowhere to log the call.");
  auto attached = attach_conversation_record(app, *id, *definition, entityId);
  if (!attached) return std::unexpected(std::move(attached.error()));
  // The body is moved out here, its last use, so nothing after this line may read it.
  auto logged = api::relay(app, Method::post, route("v1/comms/conversations/{}/calls", *id), std::move(*body));
  if (!logged) return std::unexpected(std::move(logged.error()));
  auto entry = read_answer<records::AppCallLogEntry>(
      *logged, "The call was logged but came back in a shape this app does not know: {}");
  if (!entry) return std::unexpected(std::move(entry.error()));
  // Number and name are written over the logged entry because they are known from the thread,
  // whatever the call's own answer says about them.
  entry->contact_identifier = *number;
  entry->contact_name = contact_name;
  return call_entry_from_log(*entry);
}

// ---- call recordings ----

Result<std::vector<Json>> list_call_recordings(App& app, std::string id, std::optional<std::string> entity) {
  // Checked before the definition is looked up, so a blank id gets its own sentence without that
  // work.
  if (is_blank(id)) return fail("That row id is empty.");
  // A caller that names no kind of record gets "facility".
  auto definition = definitions::definition_for_kind(app, entity.value_or("facility"));
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto answer = api::relay(app, Method::get,
                           route("v1/comms/records/{}/{}/recordings", route_id("definition", *definition),
                                 route_id("row", id)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return list_member<Json>(*answer, "recordings");
}

Result<Json> summarise_call_recording(App& app, std::string id) {
  auto answer = api::relay(app, Method::post, route("v1/comms/recordings/{}/summarise", route_id("recording", id)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The recording is taken out of its wrapper, so the caller gets the row itself. A missing member
  // is an error, even though the request succeeded.
  auto recording = member_copy(*answer, "recording");
  if (!recording) return fail("The summary came back in a shape this app does not know.");
  return std::move(*recording);
}

Result<Json> delete_call_recording(App& app, std::string id) {
  auto answer = api::relay(app, Method::del, route("v1/comms/recordings/{}", route_id("recording", id)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json();
}

// ---- phone numbers ----

Result<std::vector<Json>> search_available_numbers(std::string areaCode, App& app) {
  const std::string_view code = text::trim_white_space(areaCode);
  // The check runs on the trimmed text, so " 555 " passes as 555 while "55" and "5a5" are refused.
  // Testing the range '0' to '9' directly keeps it to ASCII digits, whatever the locale.
  if (code.size() != 3 || !std::ranges::all_of(code, [](char c) { return c >= '0' && c <= '9'; }))
    return fail("An area code is three digits.");
  auto answer = api::relay(app, Method::get,
                           route("v1/comms/numbers/available").query("area", code).query("limit", kAvailableNumbers));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return list_member<Json>(*answer, "numbers");
}

Result<Json> buy_phone_number(std::string e164, App& app) {
  // The number is sent as the search gave it, trimmed but not reformatted, so that it still
  // matches the offer.
  const std::string number(text::trim_white_space(e164));
  if (number.empty()) return fail("Buy a number the search offered.");
  auto answer = api::relay(app, Method::post, route("v1/comms/numbers"), Json{{"phone", number}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The purchase has gone through by now, which is why the failure below says the number was
  // bought: repeating the command would be a second order.
  auto bought = member_copy(*answer, "number");
  if (!bought) return fail("The number was bought but came back with no row to show.");
  return std::move(*bought);
}

Result<Json> release_phone_number(std::string id, App& app) {
  // The id is trimmed before it goes into the route, so white space around it does not become part
  // of the path.
  auto answer = api::relay(app, Method::del,
                           route("v1/comms/numbers/{}", route_id("number", text::trim_white_space(id))));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json();
}

// ---- message templates: relayed as they come, answered as they go ----

api::PassedOn app_add_message_template(App& app, Json input) {
  return api::relay(app, Method::post, route("v1/message-templates"), std::move(input));
}
api::PassedOn app_update_message_template(App& app, int64_t id, Json patch) {
  // The patch is forwarded unread, so which fields may change is not decided here.
  return api::relay(app, Method::patch, route("v1/message-templates/{}", id), std::move(patch));
}
api::PassedOn app_delete_message_template(App& app, int64_t id) {
  return api::relay(app, Method::del, route("v1/message-templates/{}", id));
}
api::PassedOn app_set_default_message_template(App& app, int64_t id) {
  return api::relay(app, Method::post, route("v1/message-templates/{}/set-default", id));
}
// The channel is encoded, so that "&" or "#" in it cannot add to the query.
api::PassedOn app_seed_default_templates(App& app, std::string channel) {
  return api::relay(app, Method::post, route("v1/message-templates/seed-defaults").query("channel", channel));
}
api::PassedOn app_preview_message_template(App& app, int64_t id, std::optional<std::string> definitionKey,
                                           std::optional<std::string> rowId, std::optional<Json> values) {
  // The body has its three keys in every case. Missing texts become "", and values that are absent
  // or null become {}, so a preview without sample values still sends an object.
  Json body = {{"definitionKey", definitionKey.value_or("")},
               {"rowId", rowId.value_or("")},
               {"values", values && !values->is_null() ? std::move(*values) : Json::object()}};
  return api::relay(app, Method::post, route("v1/message-templates/{}/preview", id), std::move(body));
}

// ---- visibility and shared inboxes ----

Result<VisibilityDefaults> save_comms_visibility_defaults(Json defaults, App& app) {
  // The defaults are wrapped in a "defaults" member and not otherwise inspected; the result is
  // read from the answer, not from the input.
  auto answer = api::relay(app, Method::put, route("v1/comms/settings/visibility"),
                           Json{{"defaults", std::move(defaults)}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  return visibility_defaults_from_answer(*answer);
}

bool is_imessage(const std::optional<std::string>& medium) {
  // Case is ignored here, unlike in is_call_or_sms, so "iMessage" and "imessage" both match. An
  // absent medium does not.
  return medium && medium->size() == 8 && text::iequals(*medium, "imessage");
}

Result<Conversation> set_conversation_visibility(int64_t conversationId, std::string visibility,
                                                 std::optional<std::string> medium, App& app) {
  // Tested before the general check so that asking for "workspace" on this medium gets the
  // specific explanation. Asking for "private" is allowed and is sent like any other change.
  if (is_imessage(medium) && visibility != "private")
    return fail(
        "iMessages are always private to the person whose Mac they came from. There is no workspace setting for "
        "this medium.");
  if (visibility != "private" && visibility != "workspace")
    return fail("A thread is either private or visible to the workspace.");
  // The medium has served its purpose in the check above and is not part of the request.
  auto answer = api::relay(app, Method::patch, route("v1/comms/conversations/{}/visibility", conversationId),
                           Json{{"visibility", visibility}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto wire = read_answer<records::AppConversation>(*answer, "unexpected response shape: {}");
  if (!wire) return std::unexpected(std::move(wire.error()));
  return conversation_from_wire(*wire);
}

// An inbox's route: its medium and identifier (and a member's account id) as path segments with only
// letters, digits and "-._~" kept; a blank one is refused before anything is sent.
Result<Route> inbox_route(std::string_view medium, std::string_view identifier, std::string_view suffix,
                          std::optional<std::string_view> account = std::nullopt) {
  std::vector<RouteValue> values{unreserved_only(route_text(medium, "That inbox medium is empty.")),
                                 unreserved_only(route_text(identifier, "That inbox id is empty."))};
  // The doubled braces come out of fmt as plain {}, left for make_route to fill. With the suffix
  // "members" this gives "v1/comms/inboxes/{}/{}/members", and an account adds one more "/{}".
  std::string pattern = fmt::format("v1/comms/inboxes/{{}}/{{}}/{}", suffix);
  if (account) {
    // Pattern and values grow together: a placeholder without its value, or the reverse, would
    // leave the two lists out of step.
    values.push_back(unreserved_only(route_text(*account, "That account id is empty.")));
    pattern += "/{}";
  }
  Route r = make_route(pattern, values);
  // A refused value stays inside the route until its text is asked for. Asking here lets the
  // caller return the blank-value sentence before it sends a request.
  if (auto refused = r.text(); !refused) return std::unexpected(std::move(refused.error()));
  return r;
}

Result<records::AppInboxView> add_inbox_member(std::string medium, std::string identifier, std::string accountId,
                                               App& app) {
  auto target = inbox_route(medium, identifier, "members", accountId);
  if (!target) return std::unexpected(std::move(target.error()));
  // The PUT names the member in the path and sends an empty object. Its answer is checked for an
  // error and otherwise unused; the inbox is read from the fresh list below.
  auto added = api::relay(app, Method::put, *target, Json::object());
  if (!added) return std::unexpected(std::move(added.error()));
  auto listed = api::relay(app, Method::get, route("v1/comms/inboxes"));
  if (!listed) return std::unexpected(std::move(listed.error()));
  // The inbox is picked out of the list by the same medium and identifier the change was made
  // with. An error from the listing or from this step is returned after the member was already
  // added.
  return find_updated_inbox(*listed, medium, identifier);
}

Result<std::vector<records::AppInboxView>> remove_inbox_member(std::string medium, std::string identifier,
                                                               std::string accountId, App& app) {
  auto target = inbox_route(medium, identifier, "members", accountId);
  if (!target) return std::unexpected(std::move(target.error()));
  auto removed = api::relay(app, Method::del, *target);
  if (!removed) return std::unexpected(std::move(removed.error()));
  auto listed = api::relay(app, Method::get, route("v1/comms/inboxes"));
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Removing returns the list of inboxes, where adding returns the one inbox. The list is fetched
  // after the DELETE, so it reflects the removal.
  return inboxes_from_answer(*listed);
}

// The word is the platform's to check: it is sent as given.
Result<VisibilityDefaults> set_inbox_visibility(std::string medium, std::string identifier, std::string visibility,
                                                App& app) {
  auto target = inbox_route(medium, identifier, "visibility");
  if (!target) return std::unexpected(std::move(target.error()));
  auto answer = api::relay(app, Method::put, *target, Json{{"visibility", std::move(visibility)}});
  if (!answer) return std::unexpected(std::move(answer.error()));
  return visibility_defaults_from_answer(*answer);
}

// ---- mailboxes ----

Result<Json> mailbox_list(App& app) {
  // The shared starting point of the status, watch and switch commands below; each call fetches
  // the list anew.
  return api::relay(app, Method::get, route("v1/mailboxes"));
}

Result<MailboxStatus> mailbox_status(App& app, std::string provider, std::string email) {
  auto list = mailbox_list(app);
  if (!list) return std::unexpected(std::move(list.error()));
  // The status starts out as not connected, and an unknown mailbox returns it in that form. Not
  // finding one is therefore an ordinary answer, not an error.
  MailboxStatus status{std::move(provider), false, "", ""};
  if (auto entry = workspace::find_mailbox(*list, status.provider, email)) {
    // Connected means that the mailbox's watch is active, not merely that the mailbox is listed. A
    // listed mailbox with an inactive watch still gets its address filled in, with connected left
    // false.
    status.connected = workspace::mailbox_watch_state(*list, status.provider, email).active;
    status.email = json::str_field_or_empty(*entry, "address");
  }
  return status;
}

Result<workspace::MailboxWatch> mailbox_watch(App& app, std::string provider, std::string email) {
  auto list = mailbox_list(app);
  if (!list) return std::unexpected(std::move(list.error()));
  return workspace::mailbox_watch_state(*list, provider, email);
}

// The consent runs on this command's own task; the pool starts another worker for other commands
// while it waits. The address the consent names is registered, whatever `email` said.
Result<Json> connect_mailbox(App& app, std::string provider, std::string) {
  // The provider name is translated to the connection's own name first, so an unsupported one is
  // refused before the consent starts.
  auto connection_provider = workspace::mailbox_provider(provider);
  if (!connection_provider) return std::unexpected(std::move(connection_provider.error()));
  auto connected = api::run_connection_oauth(app, *connection_provider);
  if (!connected) return std::unexpected(std::move(connected.error()));
  // The address is what follows the first colon of the consent's result. No colon, or nothing but
  // white space after it, leaves the address empty and ends the command below.
  const auto colon = connected->find(':');
  const std::string address =
      colon == std::string::npos ? std::string() : text::trimmed(connected->substr(colon + 1));
  if (address.empty()) return fail("The account was connected but told us no address, so there is no inbox to watch.");
  // The consent gives an address but no connection id, so the id is looked up in the list of
  // connections.
  auto connections = api::relay(app, Method::get, route("v1/connections"));
  if (!connections) return std::unexpected(std::move(connections.error()));
  // Only the first connection of that provider and address decides.
  std::optional<std::string> connection_id;
  // This points into the connections answer and does not own the data, so that answer has to stay
  // in place until the loop is done. An answer without a "data" array falls through to the "did
  // not reach this workspace" sentence.
  const Json* data = connections->is_object() && connections->contains("data") ? &connections->at("data") : nullptr;
  if (data != nullptr && data->is_array()) {
    for (const auto& entry : *data) {
      // Provider and address must both match, compared trimmed and without regard to case, since
      // the two sides may spell them differently.
      if (!text::iequals(text::trimmed(json::str_field_or_empty(entry, "provider")), *connection_provider) ||
          !text::iequals(text::trimmed(json::str_field_or_empty(entry, "email")), address))
        continue;
      // A matching entry with an empty id leaves connection_id unset and the search still ends, so
      // the command fails instead of taking a later match.
      if (std::string id = json::str_field_or_empty(entry, "id"); !id.empty()) connection_id = std::move(id);
      break;
    }
  }
  if (!connection_id)
    return fail(fmt::format("{} consented, but the connection did not reach this workspace — try Connect again.", address));
  // The mailbox is registered under the provider as the command named it; the translated name was
  // for the consent and the connection search.
  auto created = workspace::create_mailbox(app, provider, address, *connection_id);
  if (!created) return std::unexpected(std::move(created.error()));
  return Json();
}

Result<Json> set_mailbox_watch(App& app, std::string provider, std::string email, bool enable) {
  auto list = mailbox_list(app);
  if (!list) return std::unexpected(std::move(list.error()));
  // Both directions need the existing entry: switching on takes its connection id, switching off
  // takes its own id.
  const auto entry = workspace::find_mailbox(*list, provider, email);
  if (!entry)
    return fail(fmt::format("{} is not connected — connect the mailbox first, a watch needs a credential.", email));
  if (enable) {
    // The watch is switched on by registering the mailbox again with the connection it already
    // has. Without a connection id there is nothing to register it with, which is the domain-wide
    // case explained in the message.
    const std::string connection_id = json::str_field_or_empty(*entry, "connection_id");
    if (connection_id.empty())
      return fail(fmt::format(
          "{} came in through a domain-wide grant, so its monitoring is managed with that grant rather than here.",
          email));
    auto created = workspace::create_mailbox(app, provider, email, connection_id);
    if (!created) return std::unexpected(std::move(created.error()));
    return Json();
  }
  // Switching off deletes the mailbox entry itself. The id comes from the entry just found, since
  // the caller knows the mailbox by provider and address.
  auto removed =
      api::relay(app, Method::del,
                 route("v1/mailboxes/{}", route_id("mailbox", json::str_field_or_empty(*entry, "id"))));
  if (!removed) return std::unexpected(std::move(removed.error()));
  return Json();
}

// ---- automated e-mails ----

// Reads the settings, flips only the switches named, and writes the whole object back, so that
// whatever else the platform keeps there stays as it was.
Result<AutomatedEmailSettings> save_automated_emails(std::map<std::string, bool> changes, App& app) {
  const Route settings_route = route("v1/workspace/automated-emails");
  auto answer = api::relay(app, Method::get, settings_route);
  if (!answer) return std::unexpected(std::move(answer.error()));
  Json settings = api::take_data(std::move(*answer));
  // The contains test must come before the [] lookup, because [] on a mutable Json object would
  // add a missing "emails" as null. Refusing odd shapes here also keeps a malformed object from
  // being written back.
  if (!settings.is_object() || !settings.contains("emails") || !settings["emails"].is_object())
    return fail("The automated-email settings did not come back in a shape this app can save.");
  // A reference into settings, so the switches are changed in place. It must not be used once
  // settings is moved into the PUT.
  Json& emails = settings["emails"];
  // A key the platform does not list is skipped without an error, so no new entry is created. The
  // change {"merchant_decline": false} works like the others, because that entry is still in the
  // list here and is split off after the save.
  for (const auto& [key, enabled] : changes) {
    const auto it = emails.find(key);
    if (it != emails.end() && it->is_object()) (*it)["enabled"] = enabled;
  }
  auto answered = api::relay(app, Method::put, settings_route, std::move(settings));
  if (!answered) return std::unexpected(std::move(answered.error()));
  // The result is built from the answer to the PUT, so the interface shows what was stored and not
  // what was asked for.
  auto saved = read_answer<records::Data<AppAutomatedEmails>>(*answered, "unexpected response shape: {}");
  if (!saved) return std::unexpected(std::move(saved.error()));
  return take_merchant_decline(std::move(saved->data));
}

}  // namespace

// The name lists follow the handlers' parameters by position, and the place of "app" varies: last
// in many handlers, first in others. Copying an entry for a new command therefore means checking
// its list against the signature.
void register_commands(shell::CommandTable& t) {
  t.async("list_conversations", list_conversations, {"page", "connected", "app"});
  // The handler leaves its medium parameter unnamed, but the argument still holds its position in
  // the list; dropping it would shift "app" into its place.
  t.async("conversation_messages", conversation_messages, {"conversationId", "medium", "app"});
  t.async("send_conversation_message", send_conversation_message,
          {"conversationId", "content", "subject", "attachments", "medium", "app"});
  t.async("mark_conversation_read", mark_conversation_read, {"conversationId", "medium", "app"});
  // "displayName" is listed for the same reason: the handler ignores it, yet it takes up the third
  // position.
  t.async("start_conversation", start_conversation,
          {"entityType", "entityId", "displayName", "contactIdentifier", "medium", "contactName", "accountIdentifier",
           "app"});
  t.async("dial_record_number", dial_record_number, {"entityType", "entityId", "phone", "app"});
  t.async("log_record_call", log_record_call,
          {"entityType", "entityId", "contactIdentifier", "contactName", "direction", "result", "durationSeconds",
           "notes", "startedAt", "app"});
  t.async("list_call_recordings", list_call_recordings, {"app", "id", "entity"});
  t.async("summarise_call_recording", summarise_call_recording, {"app", "id"});
  t.async("delete_call_recording", delete_call_recording, {"app", "id"});
  t.async("search_available_numbers", search_available_numbers, {"areaCode", "app"});
  t.async("buy_phone_number", buy_phone_number, {"e164", "app"});
  t.async("release_phone_number", release_phone_number, {"id", "app"});
  t.async("app_add_message_template", app_add_message_template, {"app", "input"});
  t.async("app_update_message_template", app_update_message_template, {"app", "id", "patch"});
  t.async("app_delete_message_template", app_delete_message_template, {"app", "id"});
  t.async("app_set_default_message_template", app_set_default_message_template, {"app", "id"});
  t.async("app_seed_default_templates", app_seed_default_templates, {"app", "channel"});
  t.async("app_preview_message_template", app_preview_message_template,
          {"app", "id", "definitionKey", "rowId", "values"});
  t.async("save_comms_visibility_defaults", save_comms_visibility_defaults, {"defaults", "app"});
  t.async("set_conversation_visibility", set_conversation_visibility, {"conversationId", "visibility", "medium", "app"});
  t.async("add_inbox_member", add_inbox_member, {"medium", "identifier", "accountId", "app"});
  t.async("remove_inbox_member", remove_inbox_member, {"medium", "identifier", "accountId", "app"});
  t.async("set_inbox_visibility", set_inbox_visibility, {"medium", "identifier", "visibility", "app"});
  t.async("save_automated_emails", save_automated_emails, {"changes", "app"});
  t.async("mailbox_status", mailbox_status, {"app", "provider", "email"});
  t.async("mailbox_watch", mailbox_watch, {"app", "provider", "email"});
  // The "email" argument is accepted but ignored by the handler, which registers the address the
  // consent returns.
  t.async("connect_mailbox", connect_mailbox, {"app", "provider", "email"});
  t.async("set_mailbox_watch", set_mailbox_watch, {"app", "provider", "email", "enable"});
  t.async("zoom_connect", zoom_connect, {"app"});
  t.async("save_zoom_config", save_zoom_config, {"patch", "app"});
  t.async("save_twilio_config", save_twilio_config, {"patch", "app"});
  t.async("list_service_numbers", list_service_numbers, {"serviceId", "app"});
}

}  // namespace vantrel::features::conversations
