#pragma once

// The two shapes of a workflow: the platform's definition (one trigger, steps in run order) and the
// builder's graph (nodes, edges from the reserved "__trigger__", the trigger with its `type`), and the
// helpers the workflow commands build on them. Pure functions of JSON values; builder objects are
// generic values, so their keys are written in ascending order.

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/workspace.hpp"

namespace vantrel::features::workflows {

struct WorkflowGraph {
  Json nodes = Json::array();
  Json edges = Json::array();
  Json trigger = Json::object();
};

// Nodes and edges of a single chain from the trigger through the steps; anything that is not a
// definition reads as an empty one.
WorkflowGraph graph_from_definition(const Json& definition);

// The builder's view of one workflow record.
Json workflow_graph_json(const records::AppWorkflow& workflow);

// {"trigger", "steps"} from a builder graph (or a builder workflow holding one); none when the value
// is not an object or has neither `trigger` nor `nodes`. Steps follow the edges from the trigger, then
// the nodes off that chain in array order; each id once, whatever cycles or repeats the graph holds.
std::optional<Json> definition_from_graph(const Json& graph);

// {"code", "message", "node_id", "severity": "error"} of one validation problem.
Json workflow_problem_json(const Json& problem);

// Only a-z, 0-9 and single inner "-", at most 63 characters; none when nothing usable is left.
std::optional<std::string> slugify(std::string_view text);

// The key of a new workflow: its `key` slugified, else its `name`, else "workflow".
std::string workflow_key_from_json(const Json& workflow);

// The partial update body: `name`, `description`, `status` as they came, and `definition` when the
// value holds a graph. "Nothing to change." when it holds none of them.
Result<Json> workflow_patch_from_json(const Json& workflow);

// "the workflows service answered a shape this app does not know: {reader's description}"
std::string workflow_shape_error(std::string_view description);

}  // namespace vantrel::features::workflows
