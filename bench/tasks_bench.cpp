// A page of 1,000 tasks as the task lists handle it (the answer decoded, its rows read and the page
// written for the interface) versus the container library's DOM parse and dump of the same text; and
// the builder graph's translation back into steps at two sizes, which should grow linearly, beside the
// same steps built alone.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "features/tasks/task_reads.hpp"
#include "features/workflows/graph.hpp"
#include "records/engine.hpp"

namespace {

using vantrel::Json;

vantrel::records::AppTask task(int i) {
  const std::string n = std::to_string(i);
  vantrel::records::AppTask t;
  t.id = 100000 + i;
  t.title = "  Call back about the renewal " + n + " ";
  t.description = "Merchant asked for a shorter term; follow up after the statement lands.";
  t.taskType = "call";
  t.status = i % 3 == 0 ? "in_progress" : "pending";
  t.priority = "high";
  t.source = "workflow";
  t.entityKind = "facility";
  t.entityId = 5000 + i;
  t.threadId = 77;
  t.assigneeAccountId = "acc-" + n;
  t.createdByKind = "user";
  t.dueAt = "2026-11-02T15:04:05Z";
  t.slaWarningAt = "2026-11-02T12:00:00Z";
  t.slaBreachAt = "2026-11-03T12:00:00Z";
  t.escalationCount = i % 4;
  t.outcomeNotes = " ";
  t.workflowExecutionId = 900 + i;
  t.nodeId = "step-" + n;
  t.tags = {"renewal", "hot"};
  t.createdAt = "2026-10-30T09:00:00Z";
  t.updatedAt = "2026-10-31T09:00:00Z";
  return t;
}

const std::string& answer() {
  static const std::string text = [] {
    std::string out = R"({"data":[)";
    for (int i = 0; i < 1000; ++i) {
      if (i) out += ',';
      out += vantrel::records::to_text(task(i));
    }
    return out + R"(],"total":4200})";
  }();
  return text;
}

void TaskPageDecodeReadWrite(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto value = vantrel::json::parse(text);
    auto page = vantrel::features::tasks::read_task_page(*value, 0);
    if (!page) state.SkipWithError(page.error().message.c_str());
    std::string out = vantrel::records::to_text(*page);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(TaskPageDecodeReadWrite)->Unit(benchmark::kMillisecond);

void TaskPageNlohmannParseDump(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(text);
    std::string out = dom.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(TaskPageNlohmannParseDump)->Unit(benchmark::kMillisecond);

// A chain of n nodes, listed in reverse so the walk follows edges rather than the array.
Json graph(int n) {
  Json nodes = Json::array();
  Json edges = Json::array();
  for (int i = n - 1; i >= 0; --i) {
    nodes.push_back({{"id", "s" + std::to_string(i)}, {"type", "action"}, {"config", {{"action", "a"}}}});
  }
  edges.push_back({{"source", "__trigger__"}, {"target", "s0"}});
  for (int i = 0; i + 1 < n; ++i) {
    edges.push_back({{"source", "s" + std::to_string(i)}, {"target", "s" + std::to_string(i + 1)}});
  }
  return Json{{"trigger", {{"type", "deal.created"}}}, {"nodes", nodes}, {"edges", edges}};
}

void DefinitionFromGraph(benchmark::State& state) {
  const Json g = graph(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto definition = vantrel::features::workflows::definition_from_graph(g);
    benchmark::DoNotOptimize(definition);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(DefinitionFromGraph)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();

// The translation's floor: the same steps built as values and freed, with no graph read. Its growth
// from 1,000 to 10,000 is what the memory the values take costs once they outgrow the caches.
void GraphStepsBuiltAlone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) ids.push_back("s" + std::to_string(i));
  for (auto _ : state) {
    Json steps = Json::array();
    steps.get_ref<Json::array_t&>().reserve(ids.size());
    for (const std::string& id : ids) {
      Json step = {{"action", "a"}};
      step["id"] = id;
      step["kind"] = "action";
      steps.push_back(std::move(step));
    }
    Json definition = {{"trigger", {{"event", "deal.created"}, {"kind", "event"}}},
                       {"steps", std::move(steps)}};
    benchmark::DoNotOptimize(definition);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(GraphStepsBuiltAlone)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
