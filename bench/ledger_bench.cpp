// Turning a large ledger answer into page shape and stripping it, against reading the same text into a
// value: the conversion should cost no more than the read it follows.
#include <benchmark/benchmark.h>

#include <string>

#include "core/json/reader.hpp"
#include "features/servicing/ledger.hpp"

namespace {

using vantrel::Json;

// 10,000 payment rows, about 5 MB.
const std::string& answer() {
  static const std::string text = [] {
    std::string s = R"({"data":[)";
    for (int i = 0; i < 10000; ++i) {
      if (i) s += ',';
      const std::string n = std::to_string(i);
      s += R"({"id":)" + std::to_string(100000 + i) + R"(,"scheduleId":)" + std::to_string(i % 50) +
           R"(,"paymentNumber":)" + n + R"(,"status":"cleared","expectedAmountMinor":)" + std::to_string(12500 + i) +
           R"(,"actualAmountMinor":)" + std::to_string(12000 + i) + R"(,"varianceMinor":-500,"penaltyAmountMinor":0,)"
           R"("balanceAfterMinor":)" + std::to_string(5000000 - i) +
           R"(,"method":"ach","dueDate":"2024-05-01T00:00:00Z",)"
           R"("referenceNumber":"ACH-)" + n + R"(","bank":{"name":"First Bank","accountNumber":"000123456789","routingNumber":"021000021",)"
           R"("plaid_access_token":"access-sandbox-0123"},"allocations":[{"bucketType":"principal",)"
           R"("amountMinor":10000},{"bucketType":"fee","amountMinor":500}],)"
           R"("notes":"Collected on schedule.","metadata":{"attemptCount":1}})";
    }
    s += R"(],"pagination":{"page":1,"total":10000}})";
    return s;
  }();
  return text;
}

void BM_ReadAnswerIntoValue(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto value = vantrel::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAnswerIntoValue)->Unit(benchmark::kMillisecond);

void BM_PageShapeThenStrip(benchmark::State& state) {
  const std::string& text = answer();
  const Json read = *vantrel::json::parse(text);
  for (auto _ : state) {
    state.PauseTiming();
    Json value = read;
    state.ResumeTiming();
    vantrel::features::servicing::page_shape_from_api(value);
    vantrel::features::servicing::strip_sensitive_keys(value);
    benchmark::DoNotOptimize(value);
    state.PauseTiming();
    value = Json();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PageShapeThenStrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
