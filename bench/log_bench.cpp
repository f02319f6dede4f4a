// Lines per second through the whole log path (masking, line preparation, the locked append, rotation
// as it falls due) with the standard-error echo off, and the masking alone.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "shell/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

const std::string kShort =
    "POST v1/auth/refresh -> 401 (request 7f3a9c) for jane.doe@example.com, Bearer abc.def";

// About 2000 characters of ordinary text with tokens, addresses and numbers spread through it.
std::string long_message() {
  const std::string pieces[] = {
      "loaded 42 deals for the pipeline view in 118 ms; ",
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl ",
      "merchant contact mike.smith+ops@northwind-capital.com called from +1 (555) 123-4567. ",
      "cache key Zq8Xv2Lm4Np6Rt0Wy3Bc5Df7Gh9Jk1Ms; ",
      "the offer was countered at 12500.00 with a factor of 1.35 and 120 payments; ",
      "élan café naïve résumé — ",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < 2000; ++i) text += pieces[i % std::size(pieces)];
  text.resize(2000);
  return text;
}

// A fresh log in a scratch folder for one benchmark run, removed afterwards.
class ScratchLog {
 public:
  ScratchLog() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    log::testing::reset();
    log::testing::set_echo(nullptr);
    log::open(folder_, "bench", "bench");
  }
  ~ScratchLog() {
    log::testing::reset();
    fs::remove_all(folder_);
  }

 private:
  fs::path folder_;
};

void run_lines(benchmark::State& state, const std::string& message) {
  static ScratchLog* scratch = nullptr;
  if (state.thread_index() == 0) scratch = new ScratchLog;
  for (auto _ : state) log::info(log::Category::Api, message);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
  if (state.thread_index() == 0) delete scratch;
}

void BM_LogShortLine(benchmark::State& state) {
  run_lines(state, kShort);
}
void BM_LogLongLine(benchmark::State& state) {
  static const std::string message = long_message();
  run_lines(state, message);
}

void BM_RedactShort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(log::redact(kShort));
  state.SetItemsProcessed(state.iterations());
}
void BM_RedactLong(benchmark::State& state) {
  static const std::string message = long_message();
  for (auto _ : state) benchmark::DoNotOptimize(log::redact(message));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}

BENCHMARK(BM_LogShortLine)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_LogLongLine)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_RedactShort);
BENCHMARK(BM_RedactLong);

}  // namespace

BENCHMARK_MAIN();
