// The servicing and credit lists that grow with the workspace, each on a 20 MB answer over loopback
// HTTP through the command dispatcher: a deal's delinquencies picked from the workspace's, the
// transfers list, and the workspace's credit memos in page shape. Each against, in the same run, the
// relay of the same bytes (a command that hands its answer on unread) and the same work done on the
// answer read into a JSON value, as the commands did before they read the answer's text. The first
// call of each is timed apart, with the growth of the process's peak memory it caused per answer byte.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>

#include "api/relay.hpp"
#include "bench_support.hpp"
#include "core/json/write.hpp"
#include "features/servicing/commands.hpp"
#include "features/servicing/servicing.hpp"
#include "features/underwriting/commands.hpp"
#include "features/underwriting/credit_suite.hpp"
#include "shell/command_table.hpp"

namespace {

namespace api = vantrel::api;
namespace servicing = vantrel::features::servicing;
namespace shell = vantrel::shell;
namespace support = vantrel::testing;
using vantrel::Json;

constexpr std::size_t kBodyBytes = 20 * 1024 * 1024;

// An answer {"data":[row(0),…]<after>} of about kBodyBytes.
std::string answer_of(const std::function<std::string(int)>& row, std::string_view after = "") {
  return vantrel::bench::rows_answer(static_cast<int>(kBodyBytes / row(1000).size()), row, after);
}

// 5,000 deals' delinquencies, a dozen or so each; deal 42's are asked for.
const std::string& delinquencies() {
  static const std::string body = answer_of([](int i) {
    const std::string n = std::to_string(i);
    return R"({"id":")" + n + R"(","definitionKey":"deals","rowId":")" + std::to_string(i % 5000) +
           R"(","severity":"moderate","status":"open","startedAt":"2026-01-0)" + std::to_string(1 + i % 9) +
           R"(T00:00:00Z","daysDelinquent":)" + std::to_string(i % 90) + R"(,"missedPaymentsCount":)" +
           std::to_string(i % 12) + R"(,"missedAmountMinor":)" + std::to_string(125000 + i) +
           R"(,"totalOutstandingMinor":)" + std::to_string(4500000 - i) +
           R"(,"contactAttempts":3,"lastContactMethod":"phone","internalNotes":"Merchant promised a catch-up )"
           R"(payment after the next deposit clears; call back on Friday.","createdBy":{"id":17,"name":"Collections"}})";
  });
  return body;
}

const std::string& transfers() {
  static const std::string body = answer_of(
      [](int i) {
        const std::string n = std::to_string(i);
        return R"({"id":"TR)" + n + R"(abcdefghijkl","amount":)" + std::to_string(12500 + i) +
               R"(,"currency":"USD","state":")" + (i % 7 ? "SUCCEEDED" : "FAILED") +
               R"(","type":"DEBIT","createdAt":"2026-02-03T10:00:00Z","updatedAt":"2026-02-03T10:05:00Z",)"
               R"("source":"PI)" +
               n +
               R"(","destination":null,"failureCode":null,"failureMessage":null,)"
               R"("tags":{"paymentId":")" +
               n + R"(","dealId":")" + std::to_string(i % 5000) + R"("}})";
      },
      R"(,"identity":{"id":"ID123","entity":{"business_name":"Acme Funding"}},"page":{"next":null})");
  return body;
}

const std::string& credit_memos() {
  static const std::string body = answer_of([](int i) {
    const std::string n = std::to_string(i);
    return R"({"id":)" + n + R"(,"rowId":"deal-)" + n +
           R"(","memoType":"initial","status":"draft","title":"Memo )" + n +
           R"(","recommendedTermMonths":12,"requestedAmountMinor":)" + std::to_string(5000000 + i) +
           R"(,"recommendedAmountMinor":)" + std::to_string(4500000 + i) +
           R"(,"executiveSummary":"Steady deposits, two existing positions, seasonal dip in winter.",)"
           R"("sections":[{"sectionKey":"cashFlow","bodyText":"Average daily balance holds above the payment.",)"
           R"("scoreMinor":850},{"sectionKey":"risk","bodyText":"Industry risk moderate.","scoreMinor":600}],)"
           R"("createdAt":"2026-01-02T10:00:00Z","updatedAt":"2026-01-03T11:00:00Z","authorAccountId":17})";
  });
  return body;
}

support::SignedInApp& env() {
  return vantrel::bench::signed_in_app([](support::FakePlatform& fake) {
    fake.on("GET", "/v1/servicing/delinquencies").reply(200, delinquencies());
    fake.on("GET", "/v1/finix/transfers").reply(200, transfers());
    fake.on("GET", "/v1/credit-memos").reply(200, credit_memos());
    // The same bytes relayed, by a command that hands its answer on unread.
    fake.on("GET", "/v1/definitions/deals/rows/delinquencies/plaid/items").reply(200, delinquencies());
    fake.on("GET", "/v1/definitions/deals/rows/transfers/plaid/items").reply(200, transfers());
    fake.on("GET", "/v1/definitions/deals/rows/memos/plaid/items").reply(200, credit_memos());
  });
}

shell::CommandTable& table() {
  return vantrel::bench::commands<servicing::register_commands,
                                  vantrel::features::underwriting::register_commands>();
}

struct Command {
  const char* name;
  const char* payload;
};
const Command kRelays[] = {{"app_deal_plaid_items", R"({"rowId":"delinquencies"})"},
                           {"app_deal_plaid_items", R"({"rowId":"transfers"})"},
                           {"app_deal_plaid_items", R"({"rowId":"memos"})"}};
const Command kCommands[] = {{"list_deal_delinquencies", R"({"id":"42"})"},
                             {"app_finix_transfers", "{}"},
                             {"list_credit_records", R"({"family":"credit_memo"})"}};

std::size_t call(const Command& command) {
  auto answer = support::invoke(table(), env().app, command.name, command.payload);
  return answer.ok ? answer.json.size() : 0;
}

// What the commands did with the answer read into a value: the request, the work on the value, the
// answer written. On the worker pool, as a command runs.
std::size_t on_a_value(int list) {
  auto& app = env().app;
  std::promise<std::string> done;
  app.pool().submit([&] {
    const vantrel::Route target = list == 0   ? vantrel::route("v1/servicing/delinquencies")
                                  : list == 1 ? vantrel::route("v1/finix/transfers")
                                              : vantrel::route("v1/credit-memos");
    vantrel::Result<Json> answer = api::relay(app, api::Method::get, target);
    if (!answer) return done.set_value("");
    Json out;
    if (list == 0) {
      out = servicing::rows_with_row_id(api::take_data(std::move(*answer)), "42");
      servicing::page_shape_from_api(out);
      out = servicing::object_items(std::move(out));
    } else if (list == 1) {
      out = {{"identity", (*answer)["identity"]}, {"transfers", std::move((*answer)["data"])}};
    } else {
      out = api::take_data(std::move(*answer));
      servicing::page_shape_from_api(out, servicing::credit_memo_aliases);
      out = vantrel::features::underwriting::answer_items(std::move(out));
    }
    done.set_value(vantrel::json::write(out));
  });
  return done.get_future().get().size();
}

const char* const kLists[] = {"delinquencies", "transfers", "credit_memos"};

void BM_Relay(benchmark::State& state, int list) {
  for (auto _ : state) benchmark::DoNotOptimize(call(kRelays[list]));
}
void BM_Command(benchmark::State& state, int list) {
  for (auto _ : state)
    if (call(kCommands[list]) == 0) state.SkipWithError("the command failed");
}
void BM_OnAValue(benchmark::State& state, int list) {
  for (auto _ : state)
    if (on_a_value(list) == 0) state.SkipWithError("the request failed");
}

#define VANTREL_LIST_BENCHMARKS(list, index)                                                              \
  BENCHMARK_CAPTURE(BM_Relay, list, index)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);   \
  BENCHMARK_CAPTURE(BM_Command, list, index)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0); \
  BENCHMARK_CAPTURE(BM_OnAValue, list, index)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0)
VANTREL_LIST_BENCHMARKS(delinquencies, 0);
VANTREL_LIST_BENCHMARKS(transfers, 1);
VANTREL_LIST_BENCHMARKS(credit_memos, 2);

// The first call of each, before any warm iteration: its time and how far it raised the peak memory.
void first_calls() {
  const auto first = [](const char* what, const std::function<std::size_t()>& run) {
    const std::size_t before = vantrel::bench::status_kib("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    const std::size_t written = run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::size_t after = vantrel::bench::status_kib("VmHWM:");
    std::printf("first call %-40s %8.1f ms, peak memory +%.2f bytes per answer byte, %zu bytes answered\n",
                what, seconds * 1e3,
                static_cast<double>(after - before) * 1024 / static_cast<double>(kBodyBytes), written);
  };
  for (int list = 0; list < 3; ++list) {
    first(kCommands[list].name, [list] { return call(kCommands[list]); });
    first((std::string(kLists[list]) + " relayed").c_str(), [list] { return call(kRelays[list]); });
    first((std::string(kLists[list]) + " on a value").c_str(), [list] { return on_a_value(list); });
  }
}

void summary(std::ostream& out, vantrel::bench::RunSeconds& seconds) {
  for (const char* list : kLists) {
    const std::string relay = std::string("BM_Relay/") + list;
    const std::string command = std::string("BM_Command/") + list;
    const std::string value = std::string("BM_OnAValue/") + list;
    out << list << ": the command " << vantrel::bench::ratio(seconds, command.c_str(), relay.c_str())
        << "x the relay; on a value " << vantrel::bench::ratio(seconds, value.c_str(), relay.c_str())
        << "x the relay, " << vantrel::bench::ratio(seconds, value.c_str(), command.c_str())
        << "x the command\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  env();
  // The answers are made before anything is measured.
  delinquencies();
  transfers();
  credit_memos();
  first_calls();
  vantrel::bench::RatioReporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
