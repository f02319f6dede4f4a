#include "features/workflows/graph.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string_view>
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

constexpr uint32_t kNone = UINT32_MAX;

// Numbers the distinct texts it is given 0, 1, 2, ... in the order they first come, with one flat
// open-addressed table: a graph of ten thousand steps is numbered without a heap node per id.
class IdNumbers {
 public:
  explicit IdNumbers(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < 2 * expected) capacity *= 2;
    slots_.assign(capacity, kNone);
    texts_.reserve(expected);
  }

  // The text's number, given it now when it has none yet.
  uint32_t number(std::string_view text) {
    std::size_t at = slot_of(text);
    if (slots_[at] != kNone) return slots_[at];
    if (2 * (texts_.size() + 1) > slots_.size()) {
      grow();
      at = slot_of(text);
    }
    slots_[at] = static_cast<uint32_t>(texts_.size());
    texts_.push_back(text);
    return slots_[at];
  }

  // The text's number, or kNone when it was never given one.
  uint32_t find(std::string_view text) const { return slots_[slot_of(text)]; }

  std::size_t size() const { return texts_.size(); }

 private:
  // The slot that holds the text, or the empty one where it would go.
  std::size_t slot_of(std::string_view text) const {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(text);
    std::size_t at = hash & mask;
    while (slots_[at] != kNone && texts_[slots_[at]] != text) at = (at + 1) & mask;
    return at;
  }

  void grow() {
    slots_.assign(slots_.size() * 2, kNone);
    for (uint32_t i = 0; i < texts_.size(); ++i) slots_[slot_of(texts_[i])] = i;
  }

  std::vector<uint32_t> slots_;
  std::vector<std::string_view> texts_;
};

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

  // Every id that a node or an edge names gets a dense number, so the walk below reads flat vectors
  // instead of hashed nodes; the ids are views into `graph`, which is not changed while they live.
  IdNumbers ids(nodes.size() + 1);
  std::vector<const Json*> node_of;
  std::vector<uint32_t> node_ids;
  node_ids.reserve(nodes.size());
  for (const Json& node : nodes) {
    const uint32_t id = ids.number(text_of(node, "id"));
    if (id >= node_of.size()) node_of.resize(id + 1, nullptr);
    node_of[id] = &node;
    node_ids.push_back(id);
  }
  std::vector<uint32_t> next_of;
  for (const Json& e : edges) {
    const uint32_t source = ids.number(text_of(e, "source"));
    const uint32_t target = ids.number(text_of(e, "target"));
    if (source >= next_of.size()) next_of.resize(source + 1, kNone);
    if (next_of[source] == kNone) next_of[source] = target;
  }
  const auto next = [&](uint32_t id) { return id < next_of.size() ? next_of[id] : kNone; };

  uint32_t current = next(ids.find(kTriggerId));
  if (current == kNone) current = next(ids.find("trigger"));

  std::vector<uint32_t> order;
  order.reserve(nodes.size());
  std::vector<bool> visited(ids.size(), false);
  while (current != kNone && !visited[current]) {
    visited[current] = true;
    order.push_back(current);
    current = next(current);
  }
  for (const uint32_t id : node_ids) {
    if (!visited[id]) {
      visited[id] = true;
      order.push_back(id);
    }
  }

  Json steps = Json::array();
  for (const uint32_t id : order) {
    if (id < node_of.size() && node_of[id] != nullptr) steps.push_back(workflow_step_from_node(*node_of[id]));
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
