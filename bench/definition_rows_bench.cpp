// A 20 MB row list over loopback HTTP: `app_definition_rows` through the command dispatcher, from the
// call to the answered bytes, against a plain libcurl GET of the same body from the same server into
// memory. The command hands the bytes on unparsed, so it should cost little more than the GET.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <string>

#include "features/boards/commands.hpp"
#include "shell/command_table.hpp"
// The benchmark build compiles no test support of its own, so the fake's one source file comes in here.
#include "support/fake_platform.cpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace {

namespace shell = vantrel::shell;
namespace support = vantrel::testing;

constexpr int kRows = 20'000;
constexpr std::size_t kBodyBytes = 20 * 1024 * 1024;

std::string rows_body() {
  std::string body = R"({"data":[)";
  const std::size_t per_row = kBodyBytes / kRows;
  for (int i = 0; i < kRows; ++i) {
    if (i) body.push_back(',');
    std::string row = R"({"id":")" + std::to_string(i) + R"(","cells":{"name":")";
    row.append(per_row - row.size() - 6, 'x');
    row.append(R"("}})");
    body += row;
  }
  body += "]}";
  return body;
}

support::SignedInApp& env() {
  static support::SignedInApp app;
  static const bool ready = [] {
    app.sign_in("bench-access", "bench-refresh");
    app.fake.on("GET", "/v1/definitions/deals/rows").reply(200, rows_body());
    return true;
  }();
  (void)ready;
  return app;
}

shell::CommandTable& table() {
  static shell::CommandTable t = [] {
    shell::CommandTable made;
    vantrel::features::boards::register_commands(made);
    return made;
  }();
  return t;
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_CurlGet20MB(benchmark::State& state) {
  const std::string url = env().fake.base_url() + "/v1/definitions/deals/rows";
  CURL* easy = curl_easy_init();
  for (auto _ : state) {
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK || body.size() < kBodyBytes / 2) state.SkipWithError("the GET failed");
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodyBytes));
}

void BM_DefinitionRowsCommand(benchmark::State& state) {
  auto& app = env().app;
  auto& t = table();
  const std::string payload = R"({"key":"deals"})";
  for (auto _ : state) {
    auto answer = support::invoke(t, app, "app_definition_rows", payload);
    if (!answer.ok || !answer.bytes || answer.json.size() < kBodyBytes / 2) state.SkipWithError("the command failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodyBytes));
}

BENCHMARK(BM_CurlGet20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DefinitionRowsCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
