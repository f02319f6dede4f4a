// `list_deals` with a search over 5,000 deal rows, over loopback HTTP through the command dispatcher,
// against the app client's GET of the same rows answer into a JSON value. The command reads the same
// answer's rows, filters them on name and merchant, maps the kept ones to deals and writes the page:
// the goal is at most twice the GET.

#include <benchmark/benchmark.h>

#include <future>
#include <string>

#include "api/relay.hpp"
#include "bench_support.hpp"
#include "features/deals/commands.hpp"
#include "shell/command_table.hpp"

namespace {

namespace api = vantrel::api;
namespace shell = vantrel::shell;
namespace support = vantrel::testing;

constexpr int kRows = 5000;
constexpr const char* kSources[] = {"name",      "merchant",      "status",       "notes",       "principal",
                                    "funded_amount", "factor_rate", "term_days",   "contact_email", "created"};

std::string definitions() {
  std::string columns;
  for (int i = 0; i < 10; ++i) {
    if (i) columns += ",";
    columns += R"({"id":"c)" + std::to_string(i) + R"(","label":"","kind":"text","source":"deal.)" + kSources[i] +
               R"(","position":0,"defaultEnabled":true,"priority":0,"minWidth":0,"alignEnd":false})";
  }
  return R"({"data":[{"id":"d","key":"deals","name":"Deals","icon":"","object":"","pack":"","templateKey":"",)"
         R"("tagsEnabled":false,"position":0,"columns":[)" +
         columns + R"(],"statuses":[],"views":[]}]})";
}

std::string rows() {
  return vantrel::bench::rows_answer(kRows, [](int i) {
    const std::string n = std::to_string(i);
    return R"({"id":"r)" + n + R"(","cells":{"c0":"Deal )" + n + (i % 10 == 0 ? " Acme" : "") +
           R"(","c1":"{\"id\":\"m)" + n + R"(\",\"label\":\"Merchant )" + n +
           R"(\"}","c2":"open","c3":"notes about acme and more","c4":"25000","c5":"24000.5","c6":"1.35",)"
           R"("c7":"180","c8":"owner@example.com","c9":"2026-01-02T10:00:00Z"}})";
  });
}

support::SignedInApp& env() {
  return vantrel::bench::signed_in_app([](support::FakePlatform& fake) {
    fake.on("GET", "/v1/definitions").reply(200, definitions());
    fake.on("GET", "/v1/definitions/deals/rows").reply(200, rows());
  });
}

shell::CommandTable& table() {
  return vantrel::bench::commands<vantrel::features::deals::register_commands>();
}

// The GET runs on the application's worker pool, as the command does.
void BM_RowsGetIntoJson(benchmark::State& state) {
  auto& app = env().app;
  for (auto _ : state) {
    std::promise<vantrel::Result<vantrel::Json>> done;
    app.pool().submit([&] { done.set_value(api::relay(app, api::Method::get, vantrel::route("v1/definitions/deals/rows"))); });
    auto value = done.get_future().get();
    if (!value || !value->is_object()) state.SkipWithError("the GET failed");
    benchmark::DoNotOptimize(value);
  }
}

void BM_ListDealsWithSearch(benchmark::State& state) {
  auto& app = env().app;
  auto& t = table();
  for (auto _ : state) {
    auto answer = support::invoke(t, app, "list_deals", R"({"search":" ACME "})");
    if (!answer.ok) state.SkipWithError("the command failed");
    benchmark::DoNotOptimize(answer);
  }
}

BENCHMARK(BM_RowsGetIntoJson)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ListDealsWithSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
