// Sequential GETs over HTTPS to a local server: one HttpClient reusing its connection and TLS session,
// against a new client (new connection, full TLS handshake) for every request.
//
// The server's self-signed certificate is trusted by these clients only.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "net/http_client.hpp"

namespace {

using vantrel::net::HttpClient;
using vantrel::net::HttpClientOptions;
using vantrel::net::Method;
using vantrel::net::Request;
using vantrel::testing::FakePlatform;

constexpr int kRequests = 1000;

FakePlatform& server() {
  static FakePlatform fake(FakePlatform::Scheme::https);
  static const bool routed = [] {
    fake.on("GET", "/v1/me").reply(200, R"({"data":{"id":"1","name":"Ada"}})");
    return true;
  }();
  (void)routed;
  return fake;
}

Request me_request() {
  Request r;
  r.method = Method::get;
  r.url = server().base_url() + "/v1/me";
  r.headers = {{"Content-Type", "application/json"}, {"X-App-Platform", "windows"}};
  return r;
}

void get_once(HttpClient& client, const Request& request, benchmark::State& state) {
  auto answer = client.send(request);
  if (!answer || answer->status != 200)
    state.SkipWithError(answer ? "unexpected status" : answer.error().detail.c_str());
  benchmark::DoNotOptimize(answer);
}

void BM_ReusedClient(benchmark::State& state) {
  const Request request = me_request();
  HttpClient client(HttpClientOptions{.ca_file = server().ca_file()});
  for (auto _ : state) get_once(client, request, state);
}

void BM_FreshClientPerRequest(benchmark::State& state) {
  const Request request = me_request();
  const HttpClientOptions options{.ca_file = server().ca_file()};
  for (auto _ : state) {
    HttpClient client(options);
    get_once(client, request, state);
  }
}

BENCHMARK(BM_ReusedClient)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshClientPerRequest)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);

// The two ways' totals and their ratio, after the table.
void summary(std::ostream& out, vantrel::bench::RunSeconds& seconds) {
  const double reused = seconds["BM_ReusedClient"] * kRequests;
  const double fresh = seconds["BM_FreshClientPerRequest"] * kRequests;
  if (reused > 0 && fresh > 0) {
    out << kRequests << " GETs: reused " << reused << " s, fresh " << fresh
        << " s, fresh/reused = " << fresh / reused << "x\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  server();
  vantrel::bench::RatioReporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
