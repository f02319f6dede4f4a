/*
 * Converts workflows between the platform's ordered list of steps and the builder's graph of nodes
 * and edges. Towards the builder, `graph_from_definition` chains the steps with edges and
 * `workflow_graph_json` adds the record's own fields. Back again, `definition_from_graph` numbers
 * the ids, walks the edges from the trigger to recover the run order, and rebuilds steps and
 * trigger. The remaining helpers make workflow keys, patch bodies and messages for the commands.
 * The functions keep no state between calls.
 */
#include "features/workflows/graph.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/values.hpp"
#include "core/text.hpp"
#include "core/text_numbers.hpp"

namespace vantrel::features::workflows {
namespace {

using json::str_field_or_empty;

constexpr std::string_view kTriggerId = "__trigger__";
constexpr std::size_t kMaxKeyLength = 63;

// Returns a reference to avoid copying large lists. The fallback is static so that the reference
// stays valid after the return; otherwise it lives only as long as `object`.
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
  // This is a copy, so dropping `type` leaves the caller's graph unchanged.
  Json trigger = object_member(graph, "trigger");
  const std::string type = str_field_or_empty(trigger, "type");
  trigger.erase("type");
  if (type.empty()) return trigger;
  // Members already present win over `type`. With neither `kind` nor `event` set, "schedule" gives
  // kind "schedule" and no event, while "record.updated" gives kind "event" and event
  // "record.updated". The bare type "event" names no particular event, so the next step does not
  // copy it.
  if (str_field_or_empty(trigger, "kind").empty()) trigger["kind"] = is_trigger_kind(type) ? type : "event";
  if (type != "event" && str_field_or_empty(trigger, "kind") == "event" &&
      str_field_or_empty(trigger, "event").empty()) {
    trigger["event"] = type;
  }
  return trigger;
}

constexpr uint32_t kNone = TextNumbers::kNone;

// What the walk needs of a node, read in one pass over its members: a graph of ten thousand steps no
// longer fits the cache, so each node is visited once rather than looked up member by member.
struct NodeParts {
  std::string_view id;
  std::string_view type;
  const Json* config = nullptr;
};

// The view borrows the string inside `value`, so that JSON must outlive it unchanged. A value that
// is not text reads as empty.
std::string_view string_view_of(const Json& value) {
  return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

// Whether a member's key is `name`: the length and first letter settle most keys without a compare.
bool key_is(const std::string& key, std::string_view name) {
  return key.size() == name.size() && key[0] == name[0] && std::string_view(key) == name;
}

NodeParts node_parts(const Json& node) {
  NodeParts parts;
  if (!node.is_object()) return parts;
  for (const auto& [key, value] : node.get_ref<const Json::object_t&>()) {
    if (key_is(key, "id")) {
      parts.id = string_view_of(value);
    } else if (key_is(key, "type")) {
      parts.type = string_view_of(value);
    } else if (key_is(key, "config") && value.is_object()) {
      parts.config = &value;
    }
  }
  return parts;
}

// An edge's `source` and `target`, read in one pass over its members.
std::pair<std::string_view, std::string_view> edge_ends(const Json& e) {
  std::pair<std::string_view, std::string_view> ends;
  if (!e.is_object()) return ends;
  for (const auto& [key, value] : e.get_ref<const Json::object_t&>()) {
    if (key_is(key, "source")) {
      ends.first = string_view_of(value);
    } else if (key_is(key, "target")) {
      ends.second = string_view_of(value);
    }
  }
  return ends;
}

// A node's settings with its `id` and `type` as the step's `id` and `kind`, over any of the same name.
Json workflow_step_from_node(const NodeParts& node) {
  Json step = node.config != nullptr ? *node.config : Json::object();
  step["id"] = node.id;
  step["kind"] = node.type;
  return step;
}

}  // namespace

WorkflowGraph graph_from_definition(const Json& definition) {
  WorkflowGraph graph;
  std::string previous(kTriggerId);
  for (const Json& step : array_member(definition, "steps")) {
    std::string id = str_field_or_empty(step, "id");
    // The settings are whatever the step holds besides `id` and `kind`, so members this code does
    // not know still reach the builder and come back through `workflow_step_from_node`.
    Json config = step.is_object() ? step : Json::object();
    config.erase("id");
    config.erase("kind");
    graph.nodes.push_back(Json{
        {"id", id}, {"type", str_field_or_empty(step, "kind")}, {"name", id}, {"config", std::move(config)}});
    // Needs `id` before the next line moves it away. Steps "a" and "b" give the edges
    // "e-__trigger__-a" and "e-a-b".
    graph.edges.push_back(edge(previous, id));
    previous = std::move(id);
  }
  graph.trigger = object_member(definition, "trigger");
  const std::string event = str_field_or_empty(graph.trigger, "event");
  // A named event is shown as the type, otherwise the kind is. `kind` and `event` stay in the
  // trigger as well, which lets `platform_trigger` drop `type` later without losing anything.
  graph.trigger["type"] = event.empty() ? str_field_or_empty(graph.trigger, "kind") : event;
  return graph;
}

Json workflow_graph_json(const records::AppWorkflow& workflow) {
  WorkflowGraph graph = graph_from_definition(workflow.definition);
  // Any status other than "published" counts as a draft that is not active.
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
  TextNumbers ids(nodes.size() + 1);
  std::vector<NodeParts> parts;
  parts.reserve(nodes.size());
  std::vector<uint32_t> node_of;
  std::vector<uint32_t> node_ids;
  node_ids.reserve(nodes.size());
  for (const Json& node : nodes) {
    parts.push_back(node_parts(node));
    const uint32_t id = ids.number(parts.back().id);
    if (id >= node_of.size()) node_of.resize(id + 1, kNone);
    // When an id is repeated, the last node's data is used, though the id takes a single place in
    // the order.
    node_of[id] = static_cast<uint32_t>(parts.size() - 1);
    node_ids.push_back(id);
  }
  std::vector<uint32_t> next_of;
  for (const Json& e : edges) {
    const auto [source_text, target_text] = edge_ends(e);
    const uint32_t source = ids.number(source_text);
    const uint32_t target = ids.number(target_text);
    if (source >= next_of.size()) next_of.resize(source + 1, kNone);
    // The first edge out of a source wins, which keeps the walk a single chain. The target of a
    // later edge is not followed from here; if it is a node, it is still picked up after the
    // chain.
    if (next_of[source] == kNone) next_of[source] = target;
  }
  const auto next = [&](uint32_t id) { return id < next_of.size() ? next_of[id] : kNone; };

  uint32_t current = next(ids.find(kTriggerId));
  // A graph with no edge out of "__trigger__" may start its chain at the plain id "trigger".
  if (current == kNone) current = next(ids.find("trigger"));

  std::vector<uint32_t> order;
  order.reserve(nodes.size());
  std::vector<bool> visited(ids.size(), false);
  // The `visited` test ends the walk on a cycle. Nodes [c, b, a] with edges __trigger__→a, a→b and
  // b→a give a, b, then stop at a; the loop after it adds c, so the steps run a, b, c.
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
  steps.get_ref<Json::array_t&>().reserve(order.size());
  for (const uint32_t id : order) {
    // An id named only by an edge has no node and gives no step, yet the walk passed through it,
    // so the nodes behind it keep their place. The size test comes first because such ids can be
    // numbered past the end of `node_of`.
    if (id < node_of.size() && node_of[id] != kNone)
      steps.push_back(workflow_step_from_node(parts[node_of[id]]));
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
  // The length is tested before each character, and each adds at most one byte, so the key cannot
  // pass the limit. A cut can still leave a "-" at the end, which is stripped after the loop.
  for (std::size_t pos = 0; pos < lower.size() && key.size() < kMaxKeyLength;) {
    const text::Utf8Step step = text::decode_utf8(lower, pos);
    pos += step.length;
    const char32_t c = step.valid ? step.value : U'\uFFFD';
    // Other characters are dropped without leaving a "-", and a run of separators gives just one:
    // "Loan -- Review!" becomes "loan-review" and "Café 2" becomes "caf-2". Broken UTF-8 turns
    // into U+FFFD above and is dropped the same way.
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
    // A key with nothing usable in it, such as "!!!", falls through to the name.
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
  // Either `trigger` or `nodes` is enough to build a whole definition, with the other one empty,
  // so a caller who changes one of them has to send both.
  if (auto definition = definition_from_graph(workflow)) body["definition"] = std::move(*definition);
  if (body.empty()) return fail("Nothing to change.");
  return body;
}

std::string workflow_shape_error(std::string_view description) {
  return fmt::format("the workflows service answered a shape this app does not know: {}", description);
}

}  // namespace vantrel::features::workflows
