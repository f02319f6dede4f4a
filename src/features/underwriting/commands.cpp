/*
 * Passes the interface's underwriting, processor and intake-review commands on to the platform,
 * one request per command defined here. Each handler picks a method, builds a route and hands over
 * a body where there is one; the answer goes back without being read into a row type, and no state
 * is kept between calls. Rule-set, rule, settings and evaluation reads and writes ask for the
 * answer's data, while the processor and intake commands relay the answer itself. The command
 * table at the end binds these handlers, together with those from the feature's other headers, to
 * their names.
 */
#include "features/underwriting/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "api/relay.hpp"
#include "features/underwriting/credit_commands.hpp"
#include "features/underwriting/processor_commands.hpp"
#include "features/underwriting/routes.hpp"
#include "records/files.hpp"

namespace vantrel::features::underwriting {

namespace {

using api::confirm;
using api::Method;
using api::relay;
using api::relay_data;
using shell::App;

// --- Rule sets and rules -------------------------------------------------------------------------

api::PassedOn app_underwriting_rule_sets(App& app) {
  // relay_data gives the unwrapped payload, where plain relay gives the whole answer. Trading one
  // for the other changes the shape the interface receives.
  return relay_data(app, Method::get, route("v1/workspace/underwriting/rule-sets"));
}
api::PassedOn app_create_underwriting_rule_set(App& app, Json input) {
  // The input is forwarded as it came; nothing about its shape is checked on this side.
  return relay_data(app, Method::post, route("v1/workspace/underwriting/rule-sets"), std::move(input));
}
api::PassedOn app_update_underwriting_rule_set(App& app, int64_t set_id, Json patch) {
  // The set id goes in the route and the patch is the whole body, so changing the set takes no
  // read beforehand.
  return relay_data(app, Method::patch, route("v1/workspace/underwriting/rule-sets/{}", set_id),
                    std::move(patch));
}
api::PassedOn app_publish_underwriting_rule_set(App& app, int64_t set_id) {
  // Publishing has nothing to say beyond the set id, yet the POST still carries an empty object as
  // its body.
  return relay_data(app, Method::post, route("v1/workspace/underwriting/rule-sets/{}/publish", set_id),
                    Json::object());
}
api::PassedOn app_seed_underwriting_rule_set(App& app) {
  // Takes no id, since the route itself names the action; `seed` stands where the other routes
  // have a set id.
  return relay_data(app, Method::post, route("v1/workspace/underwriting/rule-sets/seed"), Json::object());
}
api::PassedOn app_add_underwriting_rule(App& app, int64_t set_id, Json input) {
  // A new rule is posted to the collection under its set, so the set must be known before a rule
  // can be added.
  return relay_data(app, Method::post, route("v1/workspace/underwriting/rule-sets/{}/rules", set_id),
                    std::move(input));
}
api::PassedOn app_update_underwriting_rule(App& app, int64_t set_id, int64_t rule_id, Json patch) {
  // Route values fill the placeholders in order, set before rule. Both are int64_t, so the
  // compiler would not notice them swapped.
  return relay_data(app, Method::patch,
                    route("v1/workspace/underwriting/rule-sets/{}/rules/{}", set_id, rule_id),
                    std::move(patch));
}
Result<Json> app_delete_underwriting_rule(App& app, int64_t set_id, int64_t rule_id) {
  // The deletion goes through confirm and returns a Result<Json>, not the PassedOn that the other
  // handlers here return.
  return confirm(app, Method::del, route("v1/workspace/underwriting/rule-sets/{}/rules/{}", set_id, rule_id));
}

// --- Settings and deal rule evaluation -----------------------------------------------------------

api::PassedOn app_underwriting_settings(App& app) {
  return relay_data(app, Method::get, route("v1/workspace/underwriting/settings"));
}
api::PassedOn app_save_underwriting_settings(App& app, bool auto_evaluate) {
  // The PUT body holds this one setting and nothing else.
  return relay_data(app, Method::put, route("v1/workspace/underwriting/settings"),
                    Json{{"autoEvaluate", auto_evaluate}});
}
api::PassedOn app_evaluate_deal_rules(App& app, std::string row_id) {
  // POST to `evaluate` starts an evaluation, while GET on `evaluations` below reads them; the two
  // paths differ only in their ending. The definition is fixed to deals, so only the row is chosen
  // by the caller.
  return relay_data(app, Method::post,
                    route("v1/definitions/deals/rows/{}/underwriting/evaluate", route_id("row", row_id)),
                    Json::object());
}
api::PassedOn app_deal_rule_evaluations(App& app, std::string row_id) {
  return relay_data(app, Method::get,
                    route("v1/definitions/deals/rows/{}/underwriting/evaluations", route_id("row", row_id)));
}
api::PassedOn app_deal_rule_evaluation(App& app, std::string row_id, int64_t evaluation_id) {
  // The row id is text and is wrapped by route_id, while the evaluation id is a number and is
  // placed directly.
  return relay_data(app, Method::get,
                    route("v1/definitions/deals/rows/{}/underwriting/evaluations/{}", route_id("row", row_id),
                          evaluation_id));
}

// --- Processor criteria, whitelist and file-type examples ----------------------------------------

api::PassedOn app_save_processor_criteria(App& app, Json criteria) {
  // The criteria are sent whole as the PUT body, with no merging against what is already stored.
  return relay(app, Method::put, route("v1/workspace/processor/criteria"), std::move(criteria));
}
// No draft means a body-less POST; a draft of any other value is sent as it is.
api::PassedOn app_test_run_processor_criteria(App& app, std::optional<Json> draft) {
  return relay(app, Method::post, route("v1/workspace/processor/criteria/test-run"), std::move(draft));
}
api::PassedOn app_add_processor_whitelist(App& app, std::string kind, std::string value, std::string reason) {
  // All three arguments are strings, so only the member names keep them apart; a swap between the
  // parameters and the registered names would compile unnoticed.
  return relay(app, Method::post, route("v1/workspace/processor/whitelist"),
               Json{{"kind", kind}, {"reason", reason}, {"value", value}});
}
api::PassedOn app_remove_processor_whitelist(App& app, std::string entry_id, std::string reason) {
  // The entry id passes through unreserved_only before it is placed, unlike the row ids above. The
  // reason travels in the query because this DELETE sends no body.
  return relay(app, Method::del,
               route("v1/workspace/processor/whitelist/{}", unreserved_only(route_id("entry", entry_id)))
                   .query("reason", reason));
}
api::PassedOn app_file_type_examples(App& app, std::string document_type) {
  // The three example handlers share this path builder, so a change to the route's form is made in
  // one place.
  return relay(app, Method::get, file_type_examples_path(document_type));
}
// The processor reads the file while the request is open, so the upload waits up to 300 seconds.
api::PassedOn app_add_file_type_example(App& app, std::string document_type, records::ExampleFile file) {
  // The file is taken by value, so its strings, the encoded content above all, can be moved into
  // the body instead of copied.
  Json body = {{"contentBase64", std::move(file.contentBase64)},
               {"description", file.description ? Json(std::move(*file.description)) : Json(nullptr)},
               {"name", std::move(file.name)}};
  return api::relay_long(app, Method::post, file_type_examples_path(document_type), std::move(body));
}
api::PassedOn app_remove_file_type_example(App& app, std::string document_type, std::string example_id) {
  // With an example id as second argument, the same builder addresses that one example instead of
  // the document type's whole list.
  return relay(app, Method::del, file_type_examples_path(document_type, example_id));
}

// --- Intake review -------------------------------------------------------------------------------

api::PassedOn app_row_intake_review(App& app, std::string key, std::string row_id) {
  // Unlike the deal evaluations, the definition is not fixed here: the caller supplies the key as
  // well as the row id.
  return relay(app, Method::get, row_intake_review_path(key, row_id));
}
api::PassedOn app_decide_row_intake_change(App& app, std::string key, std::string row_id,
                                           std::string change_id, bool accept) {
  // The change id and the verdict both go to the path builder, and the POST has no body. Accepting
  // and declining therefore differ only in the route.
  return relay(app, Method::post, row_intake_review_path(key, row_id, ChangeDecision{change_id, accept}));
}

}  // namespace

// Each list names the handler's parameters in their order. Handlers defined above take the App
// first, so their lists begin with `app`; several of the others take it last, so the position must
// be checked against the handler before a line is copied.
void register_commands(shell::CommandTable& t) {
  t.async("list_underwriting_criteria", list_underwriting_criteria, {"app"});
  t.async("seed_underwriting_criteria", seed_underwriting_criteria, {"app"});
  t.async("save_underwriting_criteria", save_underwriting_criteria, {"id", "inputs", "app"});
  t.async("deal_underwriting", deal_underwriting, {"dealId", "app"});
  t.async("start_deal_underwriting", start_deal_underwriting, {"dealId", "app"});
  t.async("update_underwriting", update_underwriting, {"id", "patch", "app"});
  t.async("evaluate_underwriting", evaluate_underwriting, {"id", "app"});
  t.async("list_deal_credit_records", list_deal_credit_records, {"family", "dealId", "app"});
  t.async("create_credit_record", create_credit_record, {"family", "input", "app"});
  t.async("delete_credit_record", delete_credit_record, {"family", "id", "app"});
  t.async("list_credit_records", list_credit_records, {"family", "filters", "app"});
  t.async("transition_credit_memo", transition_credit_memo, {"id", "action", "notes", "app"});
  t.async("app_processor_criteria", app_processor_criteria, {"app"});
  t.async("app_processor_whitelist", app_processor_whitelist, {"app"});
  t.async("app_decide_workflow_review", app_decide_workflow_review, {"app", "id", "decision", "note"});
  t.async("app_workspace_processor", app_workspace_processor, {"app"});
  t.async("app_connect_processor_mailbox", app_connect_processor_mailbox, {"app", "address"});
  t.async("app_remove_processor_connection", app_remove_processor_connection, {"app", "mailbox"});
  t.async("app_add_processor_alias", app_add_processor_alias, {"app", "mailbox", "address", "create"});
  t.async("app_remove_processor_alias", app_remove_processor_alias, {"app", "aliasId"});
  t.async("app_processor_send_as", app_processor_send_as, {"app", "mailbox"});
  t.async("app_set_submission_sender", app_set_submission_sender, {"app", "address"});
  t.async("app_set_processor_intake", app_set_processor_intake, {"app", "address"});
  t.async("app_result_mappings", app_result_mappings, {"app", "documentType"});
  t.async("app_save_result_mappings", app_save_result_mappings, {"app", "set"});
  t.async("app_file_result_changes", app_file_result_changes, {"app", "fileId"});
  t.async("app_decide_file_result_change", app_decide_file_result_change,
          {"app", "fileId", "changeId", "accept"});
  // From here on the handlers are the ones defined above. The names are the interface's camelCase
  // spellings, so `setId` fills set_id.
  t.async("app_underwriting_rule_sets", app_underwriting_rule_sets, {"app"});
  t.async("app_create_underwriting_rule_set", app_create_underwriting_rule_set, {"app", "input"});
  t.async("app_update_underwriting_rule_set", app_update_underwriting_rule_set, {"app", "setId", "patch"});
  t.async("app_publish_underwriting_rule_set", app_publish_underwriting_rule_set, {"app", "setId"});
  t.async("app_seed_underwriting_rule_set", app_seed_underwriting_rule_set, {"app"});
  t.async("app_add_underwriting_rule", app_add_underwriting_rule, {"app", "setId", "input"});
  // setId comes before ruleId, as in the handler; both are integers, so a reversed list would
  // address the wrong rule without a type error.
  t.async("app_update_underwriting_rule", app_update_underwriting_rule, {"app", "setId", "ruleId", "patch"});
  t.async("app_delete_underwriting_rule", app_delete_underwriting_rule, {"app", "setId", "ruleId"});

  t.async("app_underwriting_settings", app_underwriting_settings, {"app"});
  t.async("app_save_underwriting_settings", app_save_underwriting_settings, {"app", "autoEvaluate"});
  t.async("app_evaluate_deal_rules", app_evaluate_deal_rules, {"app", "rowId"});
  t.async("app_deal_rule_evaluations", app_deal_rule_evaluations, {"app", "rowId"});
  t.async("app_deal_rule_evaluation", app_deal_rule_evaluation, {"app", "rowId", "evaluationId"});

  t.async("app_save_processor_criteria", app_save_processor_criteria, {"app", "criteria"});
  t.async("app_test_run_processor_criteria", app_test_run_processor_criteria, {"app", "draft"});
  // The order follows the handler's parameters (kind, value, reason), not the order of the members
  // in the body it builds.
  t.async("app_add_processor_whitelist", app_add_processor_whitelist, {"app", "kind", "value", "reason"});
  t.async("app_remove_processor_whitelist", app_remove_processor_whitelist, {"app", "entryId", "reason"});
  t.async("app_file_type_examples", app_file_type_examples, {"app", "documentType"});
  t.async("app_add_file_type_example", app_add_file_type_example, {"app", "documentType", "file"});
  t.async("app_remove_file_type_example", app_remove_file_type_example, {"app", "documentType", "exampleId"});

  t.async("app_row_intake_review", app_row_intake_review, {"app", "key", "rowId"});
  // Three strings in a row here: key, rowId and changeId must keep the handler's order, because
  // their types cannot tell them apart.
  t.async("app_decide_row_intake_change", app_decide_row_intake_change,
          {"app", "key", "rowId", "changeId", "accept"});
}

}  // namespace vantrel::features::underwriting
