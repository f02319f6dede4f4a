/*
 * Relays the document processor's settings commands, file result changes and workflow review
 * decisions to the platform. Most of the work is choosing a method, a path and a small JSON body,
 * and the answer goes back as the relay helper returns it, without the page-shape step the credit
 * commands have. Removals go through confirm and return a Json result instead. Connecting a
 * mailbox is the exception, since it runs a consent flow in the browser and turns its outcome into
 * a value or a failure.
 */
#include "features/underwriting/processor_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "api/relay.hpp"
#include "api/browser_sign_in.hpp"
#include "features/underwriting/routes.hpp"

namespace vantrel::features::underwriting {

namespace {

using api::confirm;
using api::Method;
using api::relay;
using shell::App;

// A connection or alias id keeps only letters, digits and "-._~" in its segment.
RouteValue mailbox_segment(const std::string& mailbox) {
  // The three connection routes (removal, new alias, send-as) share this, so they write the same
  // mailbox the same way. Removing an alias applies the same two steps under its own label.
  return unreserved_only(route_id("mailbox", mailbox));
}

}  // namespace

api::PassedOn app_processor_criteria(App& app) {
  return relay(app, Method::get, route("v1/workspace/processor/criteria"));
}

api::PassedOn app_processor_whitelist(App& app) {
  return relay(app, Method::get, route("v1/workspace/processor/whitelist"));
}

api::PassedOn app_decide_workflow_review(App& app, int64_t id, std::string decision, std::string note) {
  return api::relay_data(app, Method::post, route("v1/workflows/reviews/{}/decide", id),
                         Json{{"decision", decision}, {"note", note}});
}

api::PassedOn app_workspace_processor(App& app) {
  return relay(app, Method::get, route("v1/workspace/processor"));
}

// The consent runs in the user's browser; the command ends when the browser comes back or the wait ends.
Result<Json> app_connect_processor_mailbox(App& app, std::string address) {
  using Kind = api::HandBackOutcome::Kind;
  api::ConsentStart start{api::ConsentStart::Kind::processor_mailbox, std::move(address)};
  // Runs the whole consent flow before returning, so the command stays open for as long as the
  // user takes in the browser.
  auto outcome = api::run_connection_consent(app, start, "google");
  // `value` means different things by kind: the error message on a failure, the command's result
  // once connected. The kind must therefore be tested before `value` is used.
  if (outcome.kind == Kind::failure) return fail(std::move(outcome.value));
  if (outcome.kind != Kind::connected) return fail("The flow came back as a sign-in, not a connection.");
  return Json(std::move(outcome.value));
}

Result<Json> app_remove_processor_connection(App& app, std::string mailbox) {
  return confirm(app, Method::del, route("v1/workspace/processor/connections/{}", mailbox_segment(mailbox)));
}

api::PassedOn app_add_processor_alias(App& app, std::string mailbox, std::string address, bool create) {
  return relay(app, Method::post, route("v1/workspace/processor/connections/{}/aliases", mailbox_segment(mailbox)),
               Json{{"address", address}, {"create", create}});
}

Result<Json> app_remove_processor_alias(App& app, std::string alias_id) {
  // An alias is removed by its own id, without naming the mailbox it belongs to.
  return confirm(app, Method::del,
                 route("v1/workspace/processor/aliases/{}", unreserved_only(route_id("alias", alias_id))));
}

api::PassedOn app_processor_send_as(App& app, std::string mailbox) {
  return relay(app, Method::get, route("v1/workspace/processor/connections/{}/send-as", mailbox_segment(mailbox)));
}

api::PassedOn app_set_submission_sender(App& app, std::string address) {
  return relay(app, Method::put, route("v1/workspace/processor/submission-sender"), Json{{"address", address}});
}

api::PassedOn app_set_processor_intake(App& app, std::string address) {
  return relay(app, Method::put, route("v1/workspace/processor/intake"), Json{{"address", address}});
}

api::PassedOn app_result_mappings(App& app, std::optional<std::string> document_type) {
  // The optional type is passed on as it is, so result_mappings_path decides the path when none is
  // given.
  return relay(app, Method::get, result_mappings_path(document_type));
}

api::PassedOn app_save_result_mappings(App& app, Json set) {
  // The set goes out unchanged, with no check of its content here.
  return relay(app, Method::put, route("v1/workspace/processor/result-mappings"), std::move(set));
}

api::PassedOn app_file_result_changes(App& app, std::string file_id) {
  return relay(app, Method::get, file_result_changes_path(file_id));
}

api::PassedOn app_decide_file_result_change(App& app, std::string file_id, std::string change_id, bool accept) {
  // The same path helper serves the listing above; adding a ChangeDecision makes it the path for
  // one change. The choice travels in that path, and no body is passed.
  return relay(app, Method::post, file_result_changes_path(file_id, ChangeDecision{change_id, accept}));
}

}  // namespace vantrel::features::underwriting
