// The merchants list over a rows answer of 10,000 merchants with 60 filled cells each: the mapping of
// the page shown, the client-side search over every row and the paging, versus parsing the same answer
// text into a JSON value (which the request path does before either runs), in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/merchants/merchant_fields.hpp"

namespace {

using vantrel::Json;
using vantrel::features::merchants::MerchantColumns;

std::vector<vantrel::records::DefinitionColumn> columns() {
  std::vector<vantrel::records::DefinitionColumn> out;
  int i = 0;
  for (const char* s : vantrel::bench::kMerchantSources) {
    vantrel::records::DefinitionColumn c;
    c.id = "col_" + std::to_string(i++);
    c.source = std::string("crm:counterparty.") + s;
    out.push_back(c);
  }
  return out;
}

const std::string& answer() {
  static const std::string text = [] {
    Json rows = Json::array();
    for (int r = 0; r < 10000; ++r) {
      Json cells = Json::object();
      for (int i = 0; i < 60; ++i) {
        std::string value = i >= 51 ? "$" + std::to_string(600 + (r + i) % 200) + ".50"
                                    : std::string(vantrel::bench::kMerchantSources[i]) + " of merchant " + std::to_string(r);
        cells["col_" + std::to_string(i)] = value;
      }
      rows.push_back(Json{{"id", "m-" + std::to_string(r)}, {"cells", std::move(cells)}});
    }
    return vantrel::json::write(Json{{"data", std::move(rows)}});
  }();
  return text;
}

void MerchantsMapSearchAndPage(benchmark::State& state) {
  const Json parsed = vantrel::json::parse(answer()).value();
  const MerchantColumns map(columns());
  for (auto _ : state) {
    // A search that matches every tenth merchant, and its second page.
    auto page = vantrel::features::merchants::merchant_page(parsed, map, 2, std::string(" MERCHANT 1"), 100u);
    std::string out = vantrel::records::to_text(page);
    benchmark::DoNotOptimize(out);
  }
  state.counters["answer_bytes"] = static_cast<double>(answer().size());
}
BENCHMARK(MerchantsMapSearchAndPage)->Unit(benchmark::kMillisecond);

void ParseAnswerIntoAValue(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto value = vantrel::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(ParseAnswerIntoAValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
