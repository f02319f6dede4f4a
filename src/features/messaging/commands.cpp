/*
 * Answers the messaging commands, mostly by asking the app service for a route and turning the
 * JSON that comes back into typed values through helpers of the conversations and workspace
 * features. register_commands ties each command name to its handler and is the way in to the
 * handlers of this unit. Plain reads go through api::relay and hand its error on as it came, while
 * cancel_queued_message and zoom_config choose by HTTP status and so use calls whose error still
 * carries one. No handler here keeps state between calls, so they may run in any order.
 */
#include "features/messaging/commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "features/conversations/conversations.hpp"
#include "features/messaging/contact_links.hpp"
#include "features/messaging/outside_fetches.hpp"
#include "features/messaging/whatsapp_commands.hpp"
#include "features/workspace/workspace.hpp"
#include "records/envelopes.hpp"
#include "records/inboxes.hpp"
#include "shell/links.hpp"

namespace vantrel::features::messaging {
namespace {

using api::Method;
using conversations::TwilioConfig;
using conversations::ZoomConfig;
using shell::App;

// A change whose answer body is not read: any 2xx is success, and a failure keeps its status.
api::ApiResult<void> send_unread(App& app, Method method, const Route& target, std::optional<Json> body) {
  // Preparing can fail before anything is sent; both failures leave with the same error type, so a
  // caller can read status and message without knowing which step failed.
  auto request = api::prepare_app_request(app, method, target, body, {});
  if (!request) return std::unexpected(std::move(request.error()));
  auto sent = api::send_app_request_raw(std::move(*request));
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

// The elements of `key` when the value is an object holding an array there; none otherwise.
const Json* array_member(const Json& value, std::string_view key) {
  // The object test comes first because a member lookup is only meaningful on an object. The
  // pointer returned points into `value`, so it must not outlive the answer it was taken from.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it != value.end() && it->is_array() ? &*it : nullptr;
}

// ---- sending identities and comms settings: the answer whole, no envelope looked into ----

api::PassedOn list_sending_inboxes(App& app) {
  return api::relay(app, Method::get, route("v1/comms/senders"));
}

// An answer without a "data" array gives an empty list, not a failure; only a failed request is an
// error.
Result<std::vector<workspace::Mailbox>> list_mailboxes(App& app) {
  auto answer = api::relay(app, Method::get, route("v1/mailboxes"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<workspace::Mailbox> mailboxes;
  if (const Json* data = array_member(*answer, "data"))
    for (const auto& element : *data) mailboxes.push_back(workspace::mailbox_from_json(element));
  return mailboxes;
}

Result<std::vector<records::AppInboxView>> comms_inboxes(App& app) {
  auto answer = api::relay(app, Method::get, route("v1/comms/inboxes"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return conversations::inboxes_from_answer(*answer);
}

Result<conversations::VisibilityDefaults> comms_visibility_defaults(App& app) {
  auto answer = api::relay(app, Method::get, route("v1/comms/settings/visibility"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return conversations::visibility_defaults_from_answer(*answer);
}

// The elements stay raw JSON, so the caller sees the fields of each line as the service sent them.
Result<std::vector<Json>> list_phone_lines(App& app) {
  auto answer = api::relay(app, Method::get, route("v1/comms/numbers"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return conversations::list_member<Json>(*answer, "numbers");
}

// The medium is accepted and not sent: a message is cancelled the same way whatever its medium.
Result<Json> cancel_queued_message(int64_t messageId, std::optional<std::string>, App& app) {
  // The body is an empty JSON object, not an absent one; zoom_disconnect, by contrast, passes
  // nullopt.
  auto cancelled = send_unread(app, Method::post, route("v1/comms/messages/{}/cancel", messageId), Json::object());
  if (cancelled) return Json();
  // A 404 gets its own sentence because the user can understand it: the message left the queue
  // before the cancel arrived. Other failures show the message they came with.
  if (cancelled.error().status == 404)
    return fail("That message is no longer waiting to be sent — it may already have gone.");
  return fail(std::move(cancelled.error().message));
}

// ---- Zoom and Twilio: each answer unwrapped once ----

Result<bool> zoom_connected(App& app) {
  auto status = workspace::fetch_zoom_status(app);
  if (!status) return std::unexpected(std::move(status.error()));
  if (!status->is_object()) return false;
  const auto it = status->find("connected");
  // Only a boolean true counts as connected. A missing member, a null or the string "true" all
  // read as false, and the type test guards the get<bool> after it.
  return it != status->end() && it->is_boolean() && it->get<bool>();
}

// Success is a JSON null, since there is nothing to report; on failure the status is dropped and
// only the message goes on.
Result<Json> zoom_disconnect(App& app) {
  auto removed = send_unread(app, Method::del, route("v1/integrations/zoom/connection"), std::nullopt);
  if (!removed) return fail(std::move(removed.error().message));
  return Json();
}

Result<std::vector<workspace::ZoomUserMapping>> zoom_users(App& app) {
  auto answer = api::relay_data(app, Method::get, route("v1/integrations/zoom/users"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<workspace::ZoomUserMapping> users;
  // A missing "users" array yields no mappings instead of an error, as with the mailboxes.
  if (const Json* rows = array_member(*answer, "users"))
    for (const auto& row : *rows) users.push_back(workspace::zoom_user_from_json(row));
  return users;
}

// Settings answered 403 or 404 are no settings: the switches then read as on.
Result<ZoomConfig> zoom_config(App& app) {
  // The connection status is required: if it fails, the command ends here and the settings are
  // never requested.
  auto status = workspace::fetch_zoom_status(app);
  if (!status) return std::unexpected(std::move(status.error()));
  // Sent with send_to_app so that the status survives for the test below. For example, a 404
  // leaves `found` empty and the command still succeeds, while a 500 ends it with the service's
  // message.
  auto settings = api::send_to_app<Json>(app, Method::get, route("v1/integrations/zoom"), std::nullopt);
  std::optional<Json> found;
  if (settings) {
    found = api::take_data(std::move(*settings));
  } else if (settings.error().status != 403 && settings.error().status != 404) {
    return fail(std::move(settings.error().message));
  }
  return conversations::zoom_config_from_answers(*status, found);
}

// Only 404 means no settings here; a 403 is the command's failure.
Result<TwilioConfig> twilio_config(App& app) {
  auto settings = workspace::fetch_integration(app, "twilio");
  if (!settings) return std::unexpected(std::move(settings.error()));
  return conversations::twilio_config_from_answer(*settings);
}

// ---- contacts and automated e-mails ----

Result<Json> open_contact(std::string kind, std::string value) {
  // The link is built and checked before the system is asked to open anything. With kind "phone",
  // "(555) 123-4567 ext 99" becomes "tel:5551234567"; a value with fewer than seven digits is
  // refused and nothing opens.
  auto link = contact_link(kind, value);
  if (!link) return std::unexpected(std::move(link.error()));
  if (auto opened = shell::url_opener()->open_contact_link(*link); !opened)
    return std::unexpected(std::move(opened.error()));
  return Json();
}

Result<conversations::AutomatedEmailSettings> automated_emails(App& app) {
  auto answer =
      api::relay<records::Data<conversations::AppAutomatedEmails>>(app, Method::get, route("v1/workspace/automated-emails"));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return conversations::take_merchant_decline(std::move(answer->data));
}

}  // namespace

// The names in braces follow the order of the handler's parameters, so both must change together.
// "medium" is listed even though cancel_queued_message ignores it, and the handlers with an empty
// list take no arguments at all.
void register_commands(shell::CommandTable& t) {
  t.async("list_sending_inboxes", list_sending_inboxes, {"app"});
  t.async("list_mailboxes", list_mailboxes, {"app"});
  t.async("comms_inboxes", comms_inboxes, {"app"});
  t.async("comms_visibility_defaults", comms_visibility_defaults, {"app"});
  t.async("list_phone_lines", list_phone_lines, {"app"});
  t.async("cancel_queued_message", cancel_queued_message, {"messageId", "medium", "app"});
  t.async("zoom_connected", zoom_connected, {"app"});
  t.async("zoom_disconnect", zoom_disconnect, {"app"});
  t.async("zoom_users", zoom_users, {"app"});
  t.async("zoom_config", zoom_config, {"app"});
  t.async("twilio_config", twilio_config, {"app"});
  t.async("whatsapp_status", whatsapp_status, {});
  t.async("whatsapp_connect", whatsapp_connect, {});
  t.async("whatsapp_qr", whatsapp_qr, {});
  t.async("whatsapp_disconnect", whatsapp_disconnect, {});
  t.async("fetch_extracted_text", fetch_extracted_text, {"url"});
  t.async("fetch_image_preview", fetch_image_preview, {"url"});
  t.async("open_contact", open_contact, {"kind", "value"});
  t.async("automated_emails", automated_emails, {"app"});
}

}  // namespace vantrel::features::messaging
