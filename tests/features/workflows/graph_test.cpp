#include "features/workflows/graph.hpp"

#include <gtest/gtest.h>

#include <string>

#include "features/workflows/choices.hpp"
#include "features/workflows/workflow_ids.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::workflows {
namespace {

using vantrel::testing::parsed;

TEST(WorkflowGraph, StepsBecomeAChainFromTheTriggerAndBack) {
  const Json definition = parsed(
      R"({"trigger":{"kind":"event","event":"deal.created","scope":"x"},)"
      R"("steps":[{"id":"s1","kind":"action","action":"a","with":{"k":1}},{"id":"s2","kind":"wait","minutes":5}]})");
  const WorkflowGraph graph = graph_from_definition(definition);
  EXPECT_EQ(graph.nodes,
            parsed(R"([{"id":"s1","type":"action","name":"s1","config":{"action":"a","with":{"k":1}}},)"
                   R"({"id":"s2","type":"wait","name":"s2","config":{"minutes":5}}])"));
  EXPECT_EQ(
      graph.edges,
      parsed(R"([{"id":"e-__trigger__-s1","source":"__trigger__","target":"s1","source_handle":"output"},)"
             R"({"id":"e-s1-s2","source":"s1","target":"s2","source_handle":"output"}])"));
  EXPECT_EQ(graph.trigger,
            parsed(R"({"kind":"event","event":"deal.created","scope":"x","type":"deal.created"})"));

  const Json builder = {{"trigger", graph.trigger}, {"nodes", graph.nodes}, {"edges", graph.edges}};
  EXPECT_EQ(definition_from_graph(builder), definition);
}

TEST(WorkflowGraph, AnythingButADefinitionIsAnEmptyOne) {
  for (const char* text : {"null", "[]", R"({"steps":{}})", R"({"trigger":"x","steps":null})"}) {
    const WorkflowGraph graph = graph_from_definition(parsed(text));
    EXPECT_TRUE(graph.nodes.empty()) << text;
    EXPECT_TRUE(graph.edges.empty()) << text;
    EXPECT_EQ(graph.trigger, parsed(R"({"type":""})")) << text;
  }
  EXPECT_EQ(graph_from_definition(parsed(R"({"trigger":{"kind":"schedule","type":"old"}})")).trigger,
            parsed(R"({"kind":"schedule","type":"schedule"})"));
}

// The order of the steps that come back from a builder graph: the ids of the steps, in order.
std::string step_ids(const char* graph) {
  const auto definition = definition_from_graph(parsed(graph));
  if (!definition) return "none";
  std::string ids;
  for (const Json& step : definition->at("steps")) ids += step.at("id").get<std::string>() + ",";
  return ids;
}

TEST(WorkflowGraph, TheWalkOrdersEachNodeOnce) {
  struct Case {
    const char* graph;
    const char* ids;
  };
  const Case cases[] = {
      // Nodes without edges keep their array order.
      {R"({"nodes":[{"id":"b"},{"id":"a"}]})", "b,a,"},
      // A cycle ends the walk where it closes; the rest follow in array order.
      {R"({"nodes":[{"id":"c"},{"id":"a"},{"id":"b"}],"edges":[{"source":"__trigger__","target":"a"},)"
       R"({"source":"a","target":"b"},{"source":"b","target":"a"}]})",
       "a,b,c,"},
      // A self-loop.
      {R"({"nodes":[{"id":"a"}],"edges":[{"source":"__trigger__","target":"a"},{"source":"a","target":"a"}]})",
       "a,"},
      // Only the first edge from a source counts.
      {R"({"nodes":[{"id":"a"},{"id":"c"},{"id":"b"}],"edges":[{"source":"trigger","target":"a"},)"
       R"({"source":"a","target":"b"},{"source":"a","target":"c"}]})",
       "a,b,c,"},
      // An edge to an id no node has adds no step.
      {R"({"nodes":[{"id":"a"}],"edges":[{"source":"__trigger__","target":"ghost"},{"source":"ghost","target":"a"}]})",
       "a,"},
      // "__trigger__" wins over the older "trigger" entry.
      {R"({"nodes":[{"id":"a"},{"id":"b"}],"edges":[{"source":"trigger","target":"a"},)"
       R"({"source":"__trigger__","target":"b"}]})",
       "b,a,"},
      {R"({"name":"only a name"})", "none"},
      {"[]", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_ids(c.graph), c.ids) << c.graph;

  // A repeated id gives one step, where the id first comes, built from the later node.
  const auto repeated = definition_from_graph(parsed(
      R"({"nodes":[{"id":"a","type":"wait"},{"id":"b","type":"stop"},{"id":"a","type":"action","config":{"id":"x","kind":"y","k":1}}]})"));
  EXPECT_EQ(repeated->at("steps"), parsed(R"([{"id":"a","kind":"action","k":1},{"id":"b","kind":"stop"}])"));
}

TEST(WorkflowGraph, TheBuildersTypeFoldsBackIntoTheTrigger) {
  struct Case {
    const char* trigger;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"type":"schedule","every":2})", R"({"kind":"schedule","every":2})"},
      {R"({"type":"manual"})", R"({"kind":"manual"})"},
      {R"({"type":"event"})", R"({"kind":"event"})"},
      {R"({"type":"signed"})", R"({"kind":"event","event":"signed"})"},
      {R"({"type":"signed","event":"kept"})", R"({"kind":"event","event":"kept"})"},
      {R"({"type":"schedule","kind":"manual"})", R"({"kind":"manual"})"},
      {R"({"type":""})", R"({})"},
      {R"("not an object")", R"({})"},
  };
  for (const auto& c : cases) {
    const auto definition = definition_from_graph(Json{{"trigger", parsed(c.trigger)}});
    EXPECT_EQ(definition->at("trigger"), parsed(c.expected)) << c.trigger;
  }
}

TEST(WorkflowGraph, TheBuildersWorkflowOfARecord) {
  records::AppWorkflow workflow;
  workflow.id = -3;
  workflow.status = "Published";
  workflow.version = 7;
  workflow.definition = Json();
  EXPECT_EQ(
      workflow_graph_json(workflow),
      parsed(
          R"({"workflow_id":"-3","key":"","name":"","description":"","status":"Published","is_draft":true,)"
          R"("is_active":false,"version":"7","updated_at":"","trigger":{"type":""},"nodes":[],"edges":[]})"));
}

TEST(WorkflowKeys, SlugsAndTheirFallbacks) {
  struct Case {
    std::string text;
    std::optional<std::string> slug;
  };
  const std::string letters62(62, 'a');
  const Case cases[] = {
      {"  Lead follow-up ", "lead-follow-up"},
      {"ÉCOLE Straße_2  x", "cole-strae-2-x"},
      {std::string(100, 'b'), std::string(63, 'b')},
      {letters62 + " z", letters62},
      {"--a__b--", "a-b"},
      {"!!!", std::nullopt},
      {"", std::nullopt},
      {"\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text), c.slug) << c.text;

  EXPECT_EQ(workflow_key_from_json(parsed(R"({"key":"My Key","name":"n"})")), "my-key");
  EXPECT_EQ(workflow_key_from_json(parsed(R"({"key":"???","name":"Fall back"})")), "fall-back");
  EXPECT_EQ(workflow_key_from_json(parsed(R"({"key":7,"name":"..."})")), "workflow");
  EXPECT_EQ(workflow_key_from_json(parsed("null")), "workflow");
}

TEST(WorkflowPatch, OnlyWhatTheBuilderChanged) {
  EXPECT_EQ(workflow_patch_from_json(parsed("{}")).error().message, "Nothing to change.");
  EXPECT_EQ(workflow_patch_from_json(parsed(R"({"foo":1})")).error().message, "Nothing to change.");
  EXPECT_EQ(workflow_patch_from_json(parsed("null")).error().message, "Nothing to change.");
  EXPECT_EQ(*workflow_patch_from_json(parsed(R"({"name":null,"workflow_id":"7"})")),
            parsed(R"({"name":null})"));
  EXPECT_EQ(*workflow_patch_from_json(parsed(R"({"status":"draft","nodes":[]})")),
            parsed(R"({"status":"draft","definition":{"trigger":{},"steps":[]}})"));
}

TEST(WorkflowProblems, EachBecomesAnErrorOnItsNode) {
  EXPECT_EQ(workflow_problem_json(parsed(R"({"code":"c","message":"m","step":"s1"})")),
            parsed(R"({"code":"c","message":"m","severity":"error","node_id":"s1"})"));
  EXPECT_EQ(workflow_problem_json(parsed(R"({"step":5})")),
            parsed(R"({"code":"","message":"","severity":"error","node_id":""})"));
  EXPECT_EQ(workflow_problem_json(parsed("7")), workflow_problem_json(parsed("{}")));
}

TEST(WorkflowIds, PositiveSigned64BitNumbersAsGiven) {
  for (const char* good : {"1", "+0042", "9223372036854775807"}) EXPECT_TRUE(parse_workflow_id(good)) << good;
  EXPECT_EQ(*parse_workflow_id("+0042"), 42);
  for (const char* bad :
       {"0", "-1", "-3", "12a", "", " 12", "12 ", "1e3", "+", "9223372036854775808", "1.0"}) {
    EXPECT_EQ(parse_workflow_id(bad).error().message, "That workflow id is not one this workspace issued.")
        << bad;
    EXPECT_EQ(parse_run_id(bad).error().message, "That run id is not one this workspace issued.") << bad;
  }
}

TEST(BuilderChoices, LabelsAndTheReadsOnlyFilter) {
  const Json actions = parsed(
      R"([{"key":"a1","title":"A","method":"GET"},{"key":"a2","title":null,"description":"D"},)"
      R"({"key":"a3","description":"D3","method":"get"},{"title":"T"},"x",{"key":"a4","method":"POST"}])");
  EXPECT_EQ(read_action_choices(actions, false),
            parsed(R"([{"label":"A","value":"a1"},{"label":"a2","value":"a2"},{"label":"D3","value":"a3"},)"
                   R"({"label":"a4","value":"a4"}])"));
  EXPECT_EQ(read_action_choices(actions, true), parsed(R"([{"label":"A","value":"a1"}])"));
  EXPECT_EQ(read_action_choices(parsed("null"), false), Json::array());
}

}  // namespace
}  // namespace vantrel::features::workflows
