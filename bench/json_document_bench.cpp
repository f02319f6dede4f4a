// A free JSON answer of 32 MB read and written back with sorted keys, as a command that relays it does,
// against the scanner's own DOM parse of the same text; today's path (a Json of separately allocated
// nodes) beside them. Warm iterations: every reader's buffers have been touched by an earlier run. The
// first read on a fresh thread, whose memory is touched for the first time, is reported apart.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <string>
#include <thread>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace {

// Rows as the platform sends a board page: keys in no particular order, nested cells, numbers of every
// kind, an escape or a non-ASCII letter now and then.
const std::string& answer() {
  static const std::string text = [] {
    std::string s = R"({"pagination":{"total":0,"next":null},"data":[)";
    for (int i = 0; s.size() < (size_t{32} << 20); ++i) {
      if (i) s += ',';
      s += fmt::format(
          R"({{"id":{},"status":"{}","owner":"agent {}","amount":{}.{:02},"archived":{},"tags":["hot","renewal"],)"
          R"("cells":{{"crm:lead.name":"Merchant {} \"Café\" LLC","crm:lead.phone":"+1 555 {:04}","score":{},)"
          R"("crm:lead.notes":"line one\nline two — {}","balance":-{}.5,"ratio":{}e-3}},)"
          R"("created_at":"2026-01-{:02}T00:00:00Z","meta":{{"v":{},"by":"sync","flags":[1,2,3]}}}})",
          100000 + i, i % 3 ? "active" : "closed", i % 37, i * 13, i % 100, i % 5 == 0 ? "true" : "false", i,
          i % 10000, i % 97, i, i * 7, i % 997, 1 + i % 28, i);
    }
    s += "]}";
    return s;
  }();
  return text;
}

const std::string& padded_answer() {
  static const std::string text = [] {
    std::string s = answer();
    s.reserve(s.size() + simdjson::SIMDJSON_PADDING);
    return s;
  }();
  return text;
}

void ScannerDomParse(benchmark::State& state) {
  const std::string& text = padded_answer();
  simdjson::dom::parser parser;
  benchmark::DoNotOptimize(parser.parse(text));
  for (auto _ : state) {
    auto doc = parser.parse(text);
    if (doc.error()) state.SkipWithError("the scanner refused the answer");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ScannerDomParse)->Unit(benchmark::kMillisecond)->Iterations(8);

void DocumentReadWriteSorted(benchmark::State& state) {
  const std::string& text = padded_answer();
  // The written text goes into a buffer that has been written before, as the reader's own buffers do.
  std::string out = vantrel::json::Document::parse(text)->write();
  for (auto _ : state) {
    auto doc = vantrel::json::Document::parse(text);
    if (!doc) state.SkipWithError("the document refused the answer");
    out.clear();
    doc->append_to(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DocumentReadWriteSorted)->Unit(benchmark::kMillisecond)->Iterations(8);

void DocumentRead(benchmark::State& state) {
  const std::string& text = padded_answer();
  benchmark::DoNotOptimize(vantrel::json::Document::parse(text));
  for (auto _ : state) {
    auto doc = vantrel::json::Document::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DocumentRead)->Unit(benchmark::kMillisecond)->Iterations(8);

void DocumentWriteSorted(benchmark::State& state) {
  auto doc = vantrel::json::Document::parse(padded_answer());
  std::string out = doc->write();
  for (auto _ : state) {
    out.clear();
    doc->append_to(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * padded_answer().size()));
}
BENCHMARK(DocumentWriteSorted)->Unit(benchmark::kMillisecond)->Iterations(8);

// The first read and write on a thread that has read nothing yet: its reader's buffers (the copy of
// the text, its token positions) are touched for the first time.
void DocumentFirstTouch(benchmark::State& state) {
  const std::string& text = padded_answer();
  for (auto _ : state) {
    std::thread([&] {
      auto doc = vantrel::json::Document::parse(text);
      std::string out = doc->write();
      benchmark::DoNotOptimize(out);
    }).join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(DocumentFirstTouch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void JsonValueReadWrite(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto value = vantrel::json::parse(text);
    std::string out = vantrel::json::write(*value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(JsonValueReadWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
