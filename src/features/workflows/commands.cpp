/*
 * Answers the commands of the workflow pages by sending requests to the platform through the app.
 * Handlers that take an id parse it before anything is sent and return the parse error as their
 * own. On the way out the builder's graph is turned into a platform definition by the helpers of
 * `graph.hpp`, and listed records are turned back into graphs. The handlers that start, list, show
 * or cancel runs return the relayed answer without reading it.
 */
#include "features/workflows/commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/relay.hpp"
#include "core/json/values.hpp"
#include "core/text.hpp"
#include "features/workflows/graph.hpp"
#include "features/workflows/palette.hpp"
#include "features/workflows/workflow_ids.hpp"
#include "features/workflows/workflow_requests.hpp"
#include "records/engine.hpp"
#include "records/workspace.hpp"

namespace vantrel::features::workflows {
namespace {

using api::confirm;
using api::Method;
using api::relay_data;
using json::str_field_or_empty;
using shell::App;

// --- Workflows -----------------------------------------------------------------------------------

// What is sent when the builder's value holds no graph at all.
Json definition_or_empty(const Json& graph) {
  // A blank builder still gives a definition with both members, so the requests built from it keep
  // one shape.
  if (auto definition = definition_from_graph(graph)) return std::move(*definition);
  return Json{{"trigger", Json::object()}, {"steps", Json::array()}};
}

Result<Json> list_workflows(App& app) {
  auto answer = relay_data(app, Method::get, route("v1/workflows"));
  if (!answer) return answer;
  auto list = records::from_value<records::AppWorkflowList>(*answer);
  // An answer that does not fit the record type fails the whole list, with the reader's own
  // description in the message.
  if (!list) return fail(workflow_shape_error(list.error().message));
  Json workflows = Json::array();
  for (const auto& workflow : list->workflows) workflows.push_back(workflow_graph_json(workflow));
  return Json{{"workflows", std::move(workflows)}};
}

Result<Json> get_workflow(std::string id, App& app) {
  // The path is built from the parsed id, not from the caller's text, so an id that does not parse
  // ends here without a request.
  auto workflow = parse_workflow_id(id);
  if (!workflow) return std::unexpected(workflow.error());
  return send_workflow_request(app, Method::get, route("v1/workflows/{}", *workflow));
}

// The name is sent as given; only a name of nothing but white space is refused.
Result<Json> create_workflow(Json input, App& app) {
  const std::string name = str_field_or_empty(input, "name");
  if (text::trim_white_space(name).empty()) return fail("A workflow needs a name.");
  // The key is never empty: the name "Loan Review" without a `key` yields "loan-review", and a
  // name with no usable character yields "workflow".
  Json body = {{"key", workflow_key_from_json(input)},
               {"name", name},
               {"description", str_field_or_empty(input, "description")},
               {"definition", definition_or_empty(input)}};
  return send_workflow_request(app, Method::post, route("v1/workflows"), std::move(body));
}

Result<Json> update_workflow(std::string id, Json patch, App& app) {
  auto workflow = parse_workflow_id(id);
  if (!workflow) return std::unexpected(workflow.error());
  // Comes after the id check, so a bad id is reported ahead of "Nothing to change."; neither
  // failure sends anything.
  auto body = workflow_patch_from_json(patch);
  if (!body) return std::unexpected(body.error());
  return send_workflow_request(app, Method::patch, route("v1/workflows/{}", *workflow), std::move(*body));
}

Result<Json> delete_workflow(std::string id, App& app) {
  auto workflow = parse_workflow_id(id);
  if (!workflow) return std::unexpected(workflow.error());
  return confirm(app, Method::del, route("v1/workflows/{}", *workflow));
}

Result<Json> publish_workflow(std::string id, App& app) {
  auto workflow = parse_workflow_id(id);
  if (!workflow) return std::unexpected(workflow.error());
  return send_workflow_request(app, Method::post, route("v1/workflows/{}/publish", *workflow));
}

Result<Json> validate_workflow(Json input, App& app) {
  // Uses the same conversion as `create_workflow`, so the definition checked is the one a create
  // would send. No workflow id is needed.
  auto answer = relay_data(app, Method::post, route("v1/workflows/validate"),
                           Json{{"definition", definition_or_empty(input)}});
  if (!answer) return answer;
  Json errors = Json::array();
  if (answer->is_object()) {
    if (auto problems = answer->find("problems"); problems != answer->end() && problems->is_array()) {
      for (const Json& problem : *problems) errors.push_back(workflow_problem_json(problem));
    }
  }
  // Must be worked out before `errors` is moved into the answer: a moved-from list reads as empty,
  // which would report every graph as valid. The flag rests on this list alone, not on a member of
  // the platform's answer.
  const bool valid = errors.empty();
  return Json{{"errors", std::move(errors)}, {"valid", valid}};
}

// A run on one record is checked before the workflow id.
api::PassedOn execute_workflow(std::string id, std::optional<std::string> definition_key,
                               std::optional<std::string> row_id, App& app) {
  // Blank text counts as absent once trimmed, so a `rowId` of two spaces neither needs a board nor
  // reaches the body. A board without a row is accepted; a row without a board is not.
  const std::string key = text::trimmed(definition_key.value_or(""));
  const std::string row = text::trimmed(row_id.value_or(""));
  if (!row.empty() && key.empty()) return fail("A run on one record needs the board that record is on.");
  auto workflow = parse_workflow_id(id);
  if (!workflow) return std::unexpected(workflow.error());
  // Starts as an object so that a run with neither board nor row sends `{}`. A board of " loans "
  // alone sends `{"definitionKey": "loans"}`.
  Json body = Json::object();
  if (!key.empty()) body["definitionKey"] = key;
  if (!row.empty()) body["rowId"] = row;
  return relay_data(app, Method::post, route("v1/workflows/{}/run", *workflow), std::move(body));
}

// The catalogue is asked for first, whatever the read: its failure is the answer even for a read
// the builder does not have.
Result<Json> workflow_builder_meta(std::string kind, App& app) {
  auto catalogue = relay_data(app, Method::get, route("v1/workflows/catalog"));
  if (!catalogue) return catalogue;
  return builder_read(kind, *catalogue);
}

// --- Runs ----------------------------------------------------------------------------------------

constexpr std::array<std::string_view, 6> kRunStatuses = {"queued",    "running", "waiting",
                                                          "succeeded", "failed",  "cancelled"};

// The status is checked before the workflow id.
api::PassedOn app_workflow_runs(std::optional<std::string> status, std::optional<std::string> workflow_id,
                                std::optional<uint32_t> limit, App& app) {
  // The match is exact and case-sensitive: "Failed" and an empty text are refused, while no status
  // at all skips the check.
  if (status && std::find(kRunStatuses.begin(), kRunStatuses.end(), *status) == kRunStatuses.end()) {
    return fail("That is not a run status the engine has.");
  }
  // Stays none when no workflow is named; otherwise it holds the parsed number, so the caller's
  // text never reaches the query.
  std::optional<int64_t> workflow;
  if (workflow_id) {
    auto id = parse_workflow_id(*workflow_id);
    if (!id) return std::unexpected(id.error());
    workflow = *id;
  }
  return relay_data(
      app, Method::get,
      route("v1/workflows/runs").query("status", status).query("workflowId", workflow).query("limit", limit));
}

api::PassedOn app_workflow_run(std::string id, App& app) {
  auto run = parse_run_id(id);
  if (!run) return std::unexpected(run.error());
  return relay_data(app, Method::get, route("v1/workflows/runs/{}", *run));
}

api::PassedOn cancel_workflow_run(std::string id, App& app) {
  auto run = parse_run_id(id);
  if (!run) return std::unexpected(run.error());
  return relay_data(app, Method::post, route("v1/workflows/runs/{}/cancel", *run));
}

}  // namespace

// Each list names the handler's parameters in their C++ order, with "app" for the `App&`. The
// names are plain strings, so the compiler cannot notice two that are swapped, such as
// "definitionKey" and "rowId", which have the same type. Change a handler's parameters and its
// list together.
void register_commands(shell::CommandTable& t) {
  t.async("list_workflows", list_workflows, {"app"});
  t.async("get_workflow", get_workflow, {"id", "app"});
  t.async("create_workflow", create_workflow, {"input", "app"});
  t.async("update_workflow", update_workflow, {"id", "patch", "app"});
  t.async("delete_workflow", delete_workflow, {"id", "app"});
  t.async("publish_workflow", publish_workflow, {"id", "app"});
  t.async("validate_workflow", validate_workflow, {"input", "app"});
  t.async("execute_workflow", execute_workflow, {"id", "definitionKey", "rowId", "app"});
  t.async("workflow_builder_meta", workflow_builder_meta, {"kind", "app"});
  t.async("app_workflow_runs", app_workflow_runs, {"status", "workflowId", "limit", "app"});
  t.async("app_workflow_run", app_workflow_run, {"id", "app"});
  t.async("cancel_workflow_run", cancel_workflow_run, {"id", "app"});
}

}  // namespace vantrel::features::workflows
