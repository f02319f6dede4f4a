#include "features/workflows/graph.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/values.hpp"
#include "core/text.hpp"

namespace vantrel::features::workflows {
namespace {

using json::str_field_or_empty;

constexpr std::string_view kTriggerId = "__trigger__";
constexpr std::size_t kMaxKeyLength = 63;

// A member's text without a copy; empty when the member is missing or not a string.
std::string_view text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

const Json& array_member(const Json& object, const char* key) {
  static const Json empty = Json::array();
  if (!object.is_object()) return empty;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

Json object_member(const Json& object, const char* key) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_object()) return *it;
  }
  return Json::object();
}

Json edge(std::string_view source, std::string_view target) {
  return Json{{"id", fmt::format("e-{}-{}", source, target)},
              {"source", source},
              {"target", target},
              {"source_handle", "output"}};
}

bool is_trigger_kind(std::string_view type) {
  return type == "event" || type == "schedule" || type == "manual";
}

// The builder's `type` folded back into the platform's `kind` and `event`; `type` is never sent.
Json platform_trigger(const Json& graph) {
  Json trigger = object_member(graph, "trigger");
  const std::string type = str_field_or_empty(trigger, "type");
  trigger.erase("type");
  if (type.empty()) return trigger;
  if (str_field_or_empty(trigger, "kind").empty()) trigger["kind"] = is_trigger_kind(type) ? type : "event";
  if (type != "event" && str_field_or_empty(trigger, "kind") == "event" &&
      str_field_or_empty(trigger, "event").empty()) {
    trigger["event"] = type;
  }
  return trigger;
}

// A node's settings with its `id` and `type` as the step's `id` and `kind`, over any of the same name.
Json workflow_step_from_node(const Json& node) {
  Json step = object_member(node, "config");
  step["id"] = text_of(node, "id");
  step["kind"] = text_of(node, "type");
  return step;
}

}  // namespace

WorkflowGraph graph_from_definition(const Json& definition) {
  WorkflowGraph graph;
  std::string previous(kTriggerId);
  for (const Json& step : array_member(definition, "steps")) {
    std::string id = str_field_or_empty(step, "id");
    Json config = step.is_object() ? step : Json::object();
    config.erase("id");
    config.erase("kind");
    graph.nodes.push_back(Json{
        {"id", id}, {"type", str_field_or_empty(step, "kind")}, {"name", id}, {"config", std::move(config)}});
    graph.edges.push_back(edge(previous, id));
    previous = std::move(id);
  }
  graph.trigger = object_member(definition, "trigger");
  const std::string event = str_field_or_empty(graph.trigger, "event");
  graph.trigger["type"] = event.empty() ? str_field_or_empty(graph.trigger, "kind") : event;
  return graph;
}

Json workflow_graph_json(const records::AppWorkflow& workflow) {
  WorkflowGraph graph = graph_from_definition(workflow.definition);
  const bool published = workflow.status == "published";
  return Json{{"workflow_id", std::to_string(workflow.id)},
              {"key", workflow.key},
              {"name", workflow.name},
              {"description", workflow.description},
              {"status", workflow.status},
              {"is_draft", !published},
              {"is_active", published},
              {"version", std::to_string(workflow.version)},
              {"updated_at", workflow.updatedAt},
              {"trigger", std::move(graph.trigger)},
              {"nodes", std::move(graph.nodes)},
              {"edges", std::move(graph.edges)}};
}

std::optional<Json> definition_from_graph(const Json& graph) {
  if (!graph.is_object() || (!graph.contains("trigger") && !graph.contains("nodes"))) return std::nullopt;
  const Json& nodes = array_member(graph, "nodes");
  const Json& edges = array_member(graph, "edges");

  // Views into `graph`, which is not changed while they live.
  std::unordered_map<std::string_view, const Json*> node_by_id;
  node_by_id.reserve(nodes.size());
  for (const Json& node : nodes) node_by_id.insert_or_assign(text_of(node, "id"), &node);
  std::unordered_map<std::string_view, std::string_view> next_of;
  next_of.reserve(edges.size());
  for (const Json& e : edges) next_of.try_emplace(text_of(e, "source"), text_of(e, "target"));

  std::optional<std::string_view> current;
  if (auto it = next_of.find(kTriggerId); it != next_of.end()) {
    current = it->second;
  } else if (auto legacy = next_of.find("trigger"); legacy != next_of.end()) {
    current = legacy->second;
  }

  std::vector<std::string_view> order;
  order.reserve(nodes.size());
  std::unordered_set<std::string_view> visited;
  visited.reserve(nodes.size());
  while (current && visited.insert(*current).second) {
    order.push_back(*current);
    auto it = next_of.find(*current);
    current = it != next_of.end() ? std::optional<std::string_view>(it->second) : std::nullopt;
  }
  for (const Json& node : nodes) {
    const std::string_view id = text_of(node, "id");
    if (visited.insert(id).second) order.push_back(id);
  }

  Json steps = Json::array();
  for (std::string_view id : order) {
    auto it = node_by_id.find(id);
    if (it == node_by_id.end()) continue;
    steps.push_back(workflow_step_from_node(*it->second));
  }
  return Json{{"trigger", platform_trigger(graph)}, {"steps", std::move(steps)}};
}

Json workflow_problem_json(const Json& problem) {
  return Json{{"code", str_field_or_empty(problem, "code")},
              {"message", str_field_or_empty(problem, "message")},
              {"severity", "error"},
              {"node_id", str_field_or_empty(problem, "step")}};
}

std::optional<std::string> slugify(std::string_view source) {
  const std::string lower = text::lower_case(text::trim_white_space(source));
  std::string key;
  for (std::size_t pos = 0; pos < lower.size() && key.size() < kMaxKeyLength;) {
    const text::Utf8Step step = text::decode_utf8(lower, pos);
    pos += step.length;
    const char32_t c = step.valid ? step.value : U'\uFFFD';
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
      key += static_cast<char>(c);
    } else if ((text::is_white_space(c) || c == U'-' || c == U'_') && !key.empty() && key.back() != '-') {
      key += '-';
    }
  }
  while (!key.empty() && key.back() == '-') key.pop_back();
  if (key.empty()) return std::nullopt;
  return key;
}

std::string workflow_key_from_json(const Json& workflow) {
  const std::string key = str_field_or_empty(workflow, "key");
  if (!key.empty()) {
    if (auto slug = slugify(key)) return *slug;
  }
  if (auto slug = slugify(str_field_or_empty(workflow, "name"))) return *slug;
  return "workflow";
}

Result<Json> workflow_patch_from_json(const Json& workflow) {
  Json body = Json::object();
  if (workflow.is_object()) {
    for (const char* key : {"name", "description", "status"}) {
      if (auto it = workflow.find(key); it != workflow.end()) body[key] = *it;
    }
  }
  if (auto definition = definition_from_graph(workflow)) body["definition"] = std::move(*definition);
  if (body.empty()) return fail("Nothing to change.");
  return body;
}

std::string workflow_shape_error(std::string_view description) {
  return fmt::format("the workflows service answered a shape this app does not know: {}", description);
}

}  // namespace vantrel::features::workflows
