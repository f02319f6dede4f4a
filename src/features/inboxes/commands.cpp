/*
 * Serves the interface's commands on record contacts, connection imports, e-mail signatures and
 * senders, and conversation participants and flags. A handler checks its arguments first, sends
 * its request through the relay, and turns the platform's free JSON into a typed record, or into
 * JSON null where the caller only needs to know that it worked. Failures travel back as a sentence
 * inside Result, so an error from a lower step is passed up unchanged. The handlers keep no state
 * between calls; register_commands ties each one to its command name and argument names.
 */
#include "features/inboxes/commands.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "features/conversations/conversations.hpp"
#include "features/definitions/definitions.hpp"
#include "features/inboxes/records.hpp"
#include "features/workspace/workspace.hpp"

namespace vantrel::features::inboxes {
namespace {

using api::Method;
using shell::App;
using workspace::ConnectionAlias;
using workspace::EmailSender;
using workspace::EmailSignature;
using workspace::email_sender_from_mailbox;
using workspace::email_signature_from_json;
using workspace::read_contact_import;
using workspace::require_connection_id;
using workspace::save_user_preference;
using workspace::string_list_from_json;

constexpr std::string_view kSignaturePreference = "setting:email_signature";
// 60 × 1024 bytes, the "60KB" of the refusal sentence. It is compared with the written JSON, not
// with the text the user typed.
constexpr std::size_t kGlobalSignatureBytes = 61'440;
// This limit and the next are counted in code points, so accented letters or other scripts do not
// use them up faster; the HTML limit below them is 200 × 1024 bytes.
constexpr std::size_t kSenderEmailCodePoints = 320;
constexpr std::size_t kDisplayNameCodePoints = 255;
constexpr std::size_t kSignatureHtmlBytes = 204'800;

// Steps from one decoded sequence to the next and counts the steps: "né" is three bytes but gives
// 2. The loop relies on each decoded length being at least 1, since a zero would leave `i` in
// place.
std::size_t code_points(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) i += text::decode_utf8(s, i).length;
  return count;
}

// A non-negative integer member; 0 for anything else.
uint64_t count_member(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return 0;
  const auto it = payload.find(std::string(key));
  if (it == payload.end()) return 0;
  // The unsigned test has to come first: an unsigned number also passes is_number_integer, and one
  // above the signed 64-bit maximum would not survive the read as int64_t. What reaches the next
  // test is negative or signed, so -3 is raised to 0.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) return std::max<int64_t>(it->get<int64_t>(), 0);
  return 0;
}

// The pointer looks into `value` and is good only while that value lives unchanged. A member that
// is present but null gives a pointer to a JSON null, not nullptr, so callers still have to test
// the type.
const Json* member_of(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(std::string(key));
  return it == value.end() ? nullptr : &*it;
}

// Connection ids go into their routes with only letters, digits and "-._~" kept as they are.
Result<Route> connection_route(std::string_view connection_id, std::string_view suffix) {
  // The id is checked and escaped, but `suffix` goes into the path as it is, slashes included;
  // callers pass fixed text such as "aliases/import". The escaping keeps a slash inside an id from
  // adding a path segment.
  auto id = require_connection_id(connection_id);
  if (!id) return std::unexpected(std::move(id.error()));
  return Route(fmt::format("v1/comms/connections/{}/{}", encode_query_value(*id), suffix), std::nullopt);
}

// The member moved out of the value, or none when it has no such member.
std::optional<Json> take_member(Json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find(std::string(key));
  if (it == value.end()) return std::nullopt;
  // The key stays in the object with a moved-from value, so a member should be taken once and not
  // read again afterwards. The other members are untouched.
  return std::move(*it);
}

// ---- record contacts and connection imports ----

Result<std::vector<CommsContact>> list_comms_contacts(std::string entity, std::string id, App& app) {
  // A blank row id is refused before the definition is looked up. The lookup turns `entity` into
  // the definition that the contacts route needs, so it must succeed before the route can be
  // built.
  if (text::trim_white_space(id).empty()) return fail("That row id is empty.");
  auto definition = definitions::definition_for_kind(app, entity);
  if (!definition) return std::unexpected(std::move(definition.error()));
  auto answer = api::relay(app, Method::get,
                           route("v1/comms/records/{}/{}/contacts", route_id("definition", *definition),
                                 route_id("row", id)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // This list is decoded strictly: a contact that does not fit its record fails the whole command,
  // unlike the lenient readers used for aliases and participants.
  auto contacts = conversations::list_member<records::AppRecordContact>(*answer, "contacts");
  if (!contacts) return std::unexpected(std::move(contacts.error()));
  std::vector<CommsContact> listed;
  listed.reserve(contacts->size());
  for (const auto& contact : *contacts) listed.push_back(comms_contact_from_record(contact));
  return listed;
}

// Starts the import with an empty JSON object as body and waits through relay_long rather than
// relay. connection_contact_import below asks for the import with a GET; both answers go through
// read_contact_import, so the interface gets one shape from either.
Result<records::ContactImport> import_connection_contacts(std::string connectionId, App& app) {
  auto target = connection_route(connectionId, "contacts/import");
  if (!target) return std::unexpected(std::move(target.error()));
  auto answer = api::relay_long(app, Method::post, *target, Json::object());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_contact_import(std::move(*answer));
}

Result<records::ContactImport> connection_contact_import(std::string connectionId, App& app) {
  auto target = connection_route(connectionId, "contacts");
  if (!target) return std::unexpected(std::move(target.error()));
  auto answer = api::relay(app, Method::get, *target);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_contact_import(std::move(*answer));
}

// Runs the alias import and reports what it changed. Past the relay nothing can fail: missing
// parts read as zero or as an empty list. An answer with "added" 2, "removed" -1 and no "skipped"
// gives 2, 0 and no skipped entries.
Result<AliasImport> import_connection_aliases(std::string connectionId, App& app) {
  auto target = connection_route(connectionId, "aliases/import");
  if (!target) return std::unexpected(std::move(target.error()));
  auto answer = api::relay(app, Method::post, *target, Json::object());
  if (!answer) return std::unexpected(std::move(answer.error()));
  Json payload = api::take_data(std::move(*answer));
  AliasImport result;
  // Moves the alias list out of the payload instead of copying it. The reads that follow use other
  // keys, so the emptied member does not disturb them.
  result.aliases = string_list_from_json(take_member(payload, "aliases"));
  result.added = count_member(payload, "added");
  result.removed = count_member(payload, "removed");
  result.signatures = count_member(payload, "signatures");
  if (const Json* skipped = member_of(payload, "skipped"); skipped != nullptr && skipped->is_array())
    for (const auto& element : *skipped) result.skipped.push_back(skipped_alias_from_json(element));
  return result;
}

// Only `data` holds the list here; a bare array is not read as one.
Result<std::vector<ConnectionAlias>> connection_aliases(std::string connectionId, App& app) {
  auto target = connection_route(connectionId, "aliases");
  if (!target) return std::unexpected(std::move(target.error()));
  auto answer = api::relay(app, Method::get, *target);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The list is handed over as an optional: none when the answer is no object or has no `data`.
  // That case is left to the list reader and is not turned into an error here.
  return string_list_from_json(take_member(*answer, "data"));
}

// ---- e-mail signatures and senders ----

Result<Json> global_email_signature(App& app) {
  // A preference that is not there is an ordinary outcome: get_optional then holds no value and
  // the caller receives JSON null. Only a failed request becomes an error.
  auto answer = api::get_optional(app, route("v1/preferences/{}", route_key("preference", kSignaturePreference)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return answer->value_or(Json());
}

Result<Json> save_global_email_signature(Json signature, App& app) {
  // Measures the signature as written JSON, so quotes and escapes count too. A plain text of
  // 61,438 ASCII letters comes to 61,440 with its two quotes and still passes; one letter more is
  // refused. The check must stand before the move below, which empties `signature`.
  if (json::write(signature).size() > kGlobalSignatureBytes)
    return fail("The signature is too long to save (60KB at most).");
  auto saved = save_user_preference(app, kSignaturePreference, std::move(signature));
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Json();
}

// An answer without a `data` array gives an empty list, not a failure, so the interface shows no
// signatures in that case.
Result<std::vector<EmailSignature>> list_email_signatures(App& app) {
  auto answer = api::relay(app, Method::get, route("v1/comms/signatures"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<EmailSignature> signatures;
  if (const Json* data = member_of(*answer, "data"); data != nullptr && data->is_array())
    for (const auto& element : *data) signatures.push_back(email_signature_from_json(element));
  return signatures;
}

// Checks all three texts before building the body, then returns the signature as the platform
// answered it, not as it was passed in. The address and name are trimmed first and measured in
// code points, so a name of 255 two-byte letters passes although it takes 510 bytes. The HTML is
// neither trimmed nor decoded and is measured in bytes.
Result<EmailSignature> save_email_signature(std::string senderEmail, std::optional<std::string> displayName,
                                            std::string signatureHtml, std::optional<bool> applyToNew,
                                            std::optional<bool> applyToReplies, App& app) {
  const std::string sender(text::trim_white_space(senderEmail));
  const std::size_t sender_length = code_points(sender);
  if (sender_length == 0 || sender_length > kSenderEmailCodePoints)
    return fail("The sending address must be 1–320 characters.");
  const std::string name = text::trimmed(displayName.value_or(""));
  if (code_points(name) > kDisplayNameCodePoints) return fail("The display name is capped at 255 characters.");
  if (signatureHtml.size() > kSignatureHtmlBytes) return fail("The signature is capped at 200KB.");
  // Left-out options become explicit values: no display name is sent as empty text, and both flags
  // default to true. The body is built last because it takes over the HTML text.
  Json body = {{"senderEmail", sender},
               {"displayName", name},
               {"signatureHtml", std::move(signatureHtml)},
               {"applyToNew", applyToNew.value_or(true)},
               {"applyToReplies", applyToReplies.value_or(true)}};
  auto answer = api::relay(app, Method::put, route("v1/comms/signatures"), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return email_signature_from_json(api::take_data(std::move(*answer)));
}

// The id is trimmed before it goes into the route, together with the sentence that asks for one.
// The platform's answer is dropped, and success is JSON null.
Result<Json> delete_email_signature(std::string id, App& app) {
  const std::string trimmed(text::trim_white_space(id));
  auto answer = api::relay(app, Method::del,
                           route("v1/comms/signatures/{}", route_text(trimmed, "Say which signature to delete.")));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json();
}

Result<std::vector<EmailSender>> list_email_senders(App& app) {
  auto answer = api::relay(app, Method::get, route("v1/mailboxes"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<EmailSender> senders;
  const Json* data = member_of(*answer, "data");
  if (data == nullptr || !data->is_array()) return senders;
  // Every mailbox counts for the position, kept or not: without an address the first is no default.
  for (std::size_t i = 0; i < data->size(); ++i) {
    // `i` is the place in the platform's list, not in `senders`. If the first of three mailboxes
    // has no address, the second is still read as position 1, although it lands in slot 0 of the
    // result.
    EmailSender sender = email_sender_from_mailbox((*data)[i], i);
    if (!sender.email.empty()) senders.push_back(std::move(sender));
  }
  return senders;
}

// ---- conversation participants and channel control ----

constexpr std::string_view kBadUserId = "bad user id";

Result<std::vector<ChannelParticipant>> list_channel_participants(std::string id, App& app) {
  auto conversation = parse_thread_id(id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  auto answer = api::relay(app, Method::get, route("v1/comms/conversations/{}/participants", *conversation));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<ChannelParticipant> listed;
  // Three cases: a missing or null list means no participants, any other value that is not an
  // array fails with the type that was found, and an array is read element by element. An element
  // with missing parts still gives a participant, with empty fields.
  const Json* participants = member_of(*answer, "participants");
  if (participants == nullptr || participants->is_null()) return listed;
  if (!participants->is_array())
    return fail(conversations::unknown_shape(
        "participants", fmt::format("invalid type: {}, expected a sequence", json::found_value(*participants))));
  for (const auto& element : *participants) listed.push_back(channel_participant_from_json(element));
  return listed;
}

// Adds either a workspace member or an external contact, never both. A non-blank userId decides
// for the member, and the external fields are then not sent even if they are filled in.
Result<ChannelParticipant> add_channel_participant(std::string id, records::AddParticipantInput input, App& app) {
  auto conversation = parse_thread_id(id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  // A left-out role means "member". The comparison is exact, so "Owner" or a role with spaces
  // around it is refused.
  const std::string role = input.role.value_or("member");
  if (role != "observer" && role != "member" && role != "owner")
    return fail("That is not a participant role a thread has.");
  Json body = {{"role", role}};
  const std::string_view user = input.userId ? text::trim_white_space(*input.userId) : std::string_view();
  if (!user.empty()) {
    // A user id that is filled in but does not parse ends the command; it does not fall back to
    // the external fields. The parsed number, not the text, goes into the body.
    const auto user_id = conversations::parse_signed_id(user);
    if (!user_id) return fail(std::string(kBadUserId));
    body["user_id"] = *user_id;
  } else {
    // Pairs each body key with a pointer to its optional input, so one loop can trim them all and
    // leave out blank ones. The pointers refer to `input`, which lives until the function returns.
    const std::pair<const char*, const std::optional<std::string>*> external[] = {
        {"external_contact_name", &input.externalName},
        {"external_contact_email", &input.externalEmail},
        {"external_contact_phone", &input.externalPhone},
    };
    bool any = false;
    for (const auto& [key, value] : external) {
      const std::string_view trimmed = *value ? text::trim_white_space(**value) : std::string_view();
      if (trimmed.empty()) continue;
      body[key] = std::string(trimmed);
      any = true;
    }
    // At least one external field must hold more than white space. A name of two spaces with no
    // e-mail and no phone ends here, before anything is sent.
    if (!any) return fail("A participant needs a workspace member, or an external contact.");
  }
  auto answer =
      api::relay(app, Method::post, route("v1/comms/conversations/{}/participants", *conversation), std::move(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The participant is read from the top level of the answer; no `data` wrapper is taken off
  // first.
  return channel_participant_from_json(*answer);
}

// Both ids are parsed before the request, so the route is built from two integers and needs no
// escaping.
Result<Json> remove_channel_participant(std::string id, std::string userId, App& app) {
  auto conversation = parse_thread_id(id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  const auto user = conversations::parse_signed_id(userId);
  if (!user) return fail(std::string(kBadUserId));
  auto answer =
      api::relay(app, Method::del, route("v1/comms/conversations/{}/participants/{}", *conversation, *user));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json();
}

Result<Json> delete_message(std::string id, App& app) {
  auto message = parse_message_id(id);
  if (!message) return std::unexpected(std::move(message.error()));
  auto answer = api::relay(app, Method::del, route("v1/comms/messages/{}", *message));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Json();
}

// The opposite of the flag the platform reports for an empty update; true when it reports none.
Result<bool> flipped_flag(App& app, int64_t conversation, std::string_view flag) {
  // The empty update is how the current flags are read: it carries no flag to change, and its
  // answer holds the conversation's present values.
  auto current = conversations::update_conversation_flags(app, conversation, Json::object());
  if (!current) return std::unexpected(std::move(current.error()));
  // Only a JSON true counts as set. A flag that is false, missing, or of another type such as the
  // number 1 gives true, so the caller then switches it on.
  const Json* value = member_of(*current, flag);
  return !(value != nullptr && value->is_boolean() && value->get<bool>());
}

// "star" and "mute" are toggles and take two requests, one to read the flag and one to write its
// opposite, so sending the same action twice undoes it. "archive" and "unarchive" name the wanted
// state and can be repeated. "delete" and unknown actions are refused before any request.
Result<Json> channel_control(std::string id, std::string action, App& app) {
  auto conversation = parse_thread_id(id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  if (action == "delete") return fail("A whole thread cannot be deleted in this workspace — archive it instead.");
  // Begins as a success so that the "read" branch, which checks its own result and never assigns
  // `done`, passes the common check at the end.
  Result<Json> done = Json();
  if (action == "star") {
    auto starred = flipped_flag(app, *conversation, "is_starred");
    if (!starred) return std::unexpected(std::move(starred.error()));
    done = conversations::update_conversation_flags(app, *conversation, Json{{"is_starred", *starred}});
  } else if (action == "mute") {
    auto muted = flipped_flag(app, *conversation, "is_muted");
    if (!muted) return std::unexpected(std::move(muted.error()));
    // Muting is written through its own route, while its present value comes from the same flag
    // update that starring uses.
    done = api::relay(app, Method::post, route("v1/comms/conversations/{}/mute", *conversation),
                      Json{{"is_muted", *muted}});
  } else if (action == "read") {
    auto read = conversations::post_conversation_read(app, *conversation);
    if (!read) return std::unexpected(std::move(read.error()));
  } else if (action == "archive" || action == "unarchive") {
    // One line serves both actions: the comparison gives true for "archive" and false for
    // "unarchive".
    done = conversations::update_conversation_flags(app, *conversation, Json{{"is_archived", action == "archive"}});
  } else {
    return fail("That is not a thread action this app performs.");
  }
  if (!done) return std::unexpected(std::move(done.error()));
  return Json();
}

}  // namespace

// The argument names are listed in the order of the handler's parameters, with "app" at the place
// of the App reference. Changing a handler's parameters means changing its list here too.
void register_commands(shell::CommandTable& t) {
  t.async("list_comms_contacts", list_comms_contacts, {"entity", "id", "app"});
  t.async("import_connection_contacts", import_connection_contacts, {"connectionId", "app"});
  t.async("connection_contact_import", connection_contact_import, {"connectionId", "app"});
  t.async("import_connection_aliases", import_connection_aliases, {"connectionId", "app"});
  t.async("connection_aliases", connection_aliases, {"connectionId", "app"});
  t.async("global_email_signature", global_email_signature, {"app"});
  t.async("save_global_email_signature", save_global_email_signature, {"signature", "app"});
  t.async("list_email_signatures", list_email_signatures, {"app"});
  t.async("save_email_signature", save_email_signature,
          {"senderEmail", "displayName", "signatureHtml", "applyToNew", "applyToReplies", "app"});
  t.async("delete_email_signature", delete_email_signature, {"id", "app"});
  t.async("list_email_senders", list_email_senders, {"app"});
  t.async("list_channel_participants", list_channel_participants, {"id", "app"});
  t.async("add_channel_participant", add_channel_participant, {"id", "input", "app"});
  t.async("remove_channel_participant", remove_channel_participant, {"id", "userId", "app"});
  t.async("channel_control", channel_control, {"id", "action", "app"});
  t.async("delete_message", delete_message, {"id", "app"});
}

}  // namespace vantrel::features::inboxes
