// A 4 MB slice of 500 rows, over loopback HTTP: `app_page_rows_page` through the command dispatcher,
// from the call to the answered bytes, against the app client's raw GET of the same slice. The command
// should cost no more than the raw GET plus the dispatch: the bytes are never parsed or copied.

#include <benchmark/benchmark.h>

#include <future>
#include <string>

#include "api/relay.hpp"
#include "bench_support.hpp"
#include "features/definitions/commands.hpp"
#include "shell/command_table.hpp"

namespace {

namespace api = vantrel::api;
namespace shell = vantrel::shell;
namespace support = vantrel::testing;

constexpr int kRows = 500;
constexpr std::size_t kSliceBytes = 4 * 1024 * 1024;

support::SignedInApp& env() {
  return vantrel::bench::signed_in_app([](support::FakePlatform& fake) {
    fake.on("GET", "/v1/definitions/deals/rows")
        .reply(200, vantrel::bench::padded_rows_answer(kRows, kSliceBytes, R"(,"page":{"total":500})"));
  });
}

shell::CommandTable& table() {
  return vantrel::bench::commands<vantrel::features::definitions::register_commands>();
}

// The raw GET runs on the application's worker pool, as the command does, so that both use the
// pool's threads and their connections.
void BM_RawGet(benchmark::State& state) {
  auto& app = env().app;
  for (auto _ : state) {
    std::promise<vantrel::Result<std::string>> done;
    app.pool().submit([&] {
      done.set_value(
          api::get_raw(app, vantrel::route("v1/definitions/deals/rows").query("limit", 500).query("offset", 0)));
    });
    auto bytes = done.get_future().get();
    if (!bytes || bytes->size() < kSliceBytes / 2) state.SkipWithError("the raw GET failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSliceBytes));
}

void BM_PageRowsCommand(benchmark::State& state) {
  auto& app = env().app;
  auto& t = table();
  const std::string payload = R"({"page":{"definition":"deals"},"limit":500,"offset":0})";
  for (auto _ : state) {
    auto answer = support::invoke(t, app, "app_page_rows_page", payload);
    if (!answer.ok || !answer.bytes || answer.json.size() < kSliceBytes / 2) state.SkipWithError("the command failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSliceBytes));
}

BENCHMARK(BM_RawGet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PageRowsCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
