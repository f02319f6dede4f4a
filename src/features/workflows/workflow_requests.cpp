/*
 * Relays one request and reshapes its answer into the graph the builder works with: the workflow
 * is read into a record first, and the extras beside it are added to the finished graph.
 */
#include "features/workflows/workflow_requests.hpp"

#include <utility>

#include "features/workflows/graph.hpp"
#include "records/engine.hpp"
#include "records/workspace.hpp"

namespace vantrel::features::workflows {

Result<Json> send_workflow_request(shell::App& app, api::Method method, const Route& route,
                                   std::optional<Json> body) {
  auto answer = api::relay_data(app, method, route, std::move(body));
  if (!answer) return answer;
  const Json& data = *answer;
  const bool object = data.is_object();
  // For a non-object the end iterator only fills the variable; the `object` test below keeps it
  // from being compared or read.
  auto held = object ? data.find("workflow") : data.end();
  auto workflow = records::from_value<records::AppWorkflow>(object && held != data.end() ? *held : data);
  if (!workflow) return fail(workflow_shape_error(workflow.error().message));
  Json graph = workflow_graph_json(*workflow);
  // A non-object has no members beside the workflow, so the graph is already complete.
  if (!object) return graph;
  if (auto problems = data.find("problems"); problems != data.end()) graph["problems"] = *problems;
  if (auto published = data.find("publishedDefinition"); published != data.end() && !published->is_null()) {
    WorkflowGraph shape = graph_from_definition(*published);
    graph["published_definition"] = {{"trigger", std::move(shape.trigger)},
                                     {"nodes", std::move(shape.nodes)},
                                     {"edges", std::move(shape.edges)}};
  }
  return graph;
}

}  // namespace vantrel::features::workflows
