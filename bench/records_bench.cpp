// Reading a large answer straight into records versus the container library's own DOM parse.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace {

struct Row {
  int64_t id = 0;
  std::string status;
  std::optional<std::string> owner;
  // The answer sends this as quoted text, not as a JSON number: row 2 carries "26.50" (2 * 13,
  // then .50). The field below is therefore marked lenient.
  std::optional<double> amount;
  std::map<std::string, vantrel::Json> cells;
  std::vector<std::string> tags;
  bool archived = false;
};
VANTREL_RECORD(Row, "DefinitionRow",
               field("id", &R::id),
               field("status", &R::status).or_default(),
               field("owner", &R::owner),
               field("amount", &R::amount).lenient(),
               field("cells", &R::cells).or_default(),
               field("tags", &R::tags).or_default(),
               field("archived", &R::archived).or_default())

struct Page {
  std::vector<Row> data;
};
VANTREL_RECORD(Page, "Data", field("data", &R::data))

const std::string& answer() {
  // Built once, on the first call, and shared by both benchmarks, which fetch it before their
  // timed loops so that building it is not measured.
  static const std::string text = [] {
    std::string s = R"({"data":[)";
    for (int i = 0; i < 10000; ++i) {
      if (i) s += ',';
      s += R"({"id":)" + std::to_string(100000 + i) + R"(,"status":"active","owner":"agent )" + std::to_string(i % 37) +
           R"(","amount":")" + std::to_string(i * 13) + R"(.50","archived":false,"tags":["hot","renewal"],"cells":{)";
      for (int c = 0; c < 8; ++c) {
        if (c) s += ',';
        s += R"("crm:lead.field_)" + std::to_string(c) + R"(":)";
        // Odd columns hold bare numbers and even ones hold strings, so cells mixes value types: in
        // row 3, field_1 is 3 and field_2 is "Merchant value number 6 with text".
        s += (c % 2) ? std::to_string(i * c) : R"("Merchant value number )" + std::to_string(i * c) + R"( with text")";
      }
      // No field of Row names this key, so the record reader meets a nested object in each row
      // that it has nowhere to put, while the DOM parse builds it.
      s += R"(},"unknown_meta":{"created_at":"2026-01-01T00:00:00Z","note":"ignored by the reader, kept short"}})";
    }
    s += R"(],"pagination":{"total":10000}})";
    return s;
  }();
  return text;
}

void ReadIntoRecords(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    // The page is destroyed at the end of each pass, so the time includes freeing its 10,000 rows,
    // as the DOM benchmark's includes freeing its tree.
    auto page = vantrel::records::from_text<Page>(text);
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadIntoRecords)->Unit(benchmark::kMillisecond);

void NlohmannDomParse(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(dom);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannDomParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
