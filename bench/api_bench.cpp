// The app-service request path over local HTTPS (a self-signed certificate trusted only here):
//  1. 1,000 sequential GETs through the app client with its one shared HTTP client, against the same
//     GETs with a new client (new connection, full TLS handshake) for every request;
//  2. 1,000 page-access reads through the command dispatcher, against plain libcurl with one reused
//     handle to the same server;
//  3. 200 async commands at once against a route that answers after 200 ms;
//  4. a burst of 200 commands at once that each need a new connection (the server closes every one),
//     trusting the system's CA bundle as the program does, against the client as it was: every new
//     connection loading the bundle itself.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/app_request.hpp"
#include "api/relay.hpp"
#include "records/page_ref.hpp"
#include "shell/command_table.hpp"
// The benchmark build compiles no test support of its own, so the fake's one source file comes in here.
#include "support/fake_platform.cpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace {

using namespace std::chrono_literals;
using vantrel::Json;
using vantrel::Result;
using vantrel::route;
using vantrel::route_key;
namespace api = vantrel::api;
namespace net = vantrel::net;
namespace shell = vantrel::shell;
namespace support = vantrel::testing;

constexpr int kRequests = 1000;
constexpr int kConcurrent = 200;

support::SignedInApp& env() {
  static support::SignedInApp app(support::FakePlatform::Scheme::https, 256);
  static const bool ready = [] {
    app.sign_in("bench-access", "bench-refresh");
    app.fake.on("GET", "/v1/me").reply(200, R"({"data":{"id":"1","name":"Ada"}})");
    app.fake.on("GET", "/v1/definitions/deals/workspace-access").reply(200, R"({"data":{"level":"edit"}})");
    app.fake.on("GET", "/v1/slow").reply(200, R"({"data":{}})").delay(200ms);
    app.fake.on("GET", "/v1/burst").reply(200, R"({"data":{"id":"1"}})").header("Connection", "close");
    return true;
  }();
  (void)ready;
  return app;
}

std::shared_ptr<net::HttpClient> trusted_client() {
  // As many idle connections as the shared client of the program keeps.
  return std::make_shared<net::HttpClient>(
      net::HttpClientOptions{.ca_file = env().fake.ca_file(), .idle_limit = api::app_idle_connections});
}

// The system's CA bundle with the fake's certificate added: what a real connection loads and searches.
const std::string& system_bundle_and_fake() {
  static const std::string path = [] {
    const std::string made = std::filesystem::temp_directory_path() / "vantrel-bench-bundle.pem";
    std::ofstream out(made, std::ios::binary | std::ios::trunc);
    // The bundle this libcurl was built to trust.
    CURL* probe = curl_easy_init();
    char* bundle = nullptr;
    curl_easy_getinfo(probe, CURLINFO_CAINFO, &bundle);
    if (bundle != nullptr) out << std::ifstream(bundle, std::ios::binary).rdbuf();
    curl_easy_cleanup(probe);
    out << std::ifstream(env().fake.ca_file(), std::ios::binary).rdbuf();
    return made;
  }();
  return path;
}

std::shared_ptr<net::HttpClient> bundle_client() {
  return std::make_shared<net::HttpClient>(
      net::HttpClientOptions{.ca_file = system_bundle_and_fake(), .idle_limit = api::app_idle_connections});
}

size_t keep_body(char* data, size_t size, size_t count, void* out);

// The client as it was, for new connections: libcurl's defaults with the system's CA folder set, so
// that every connection loads the bundle into a TLS context of its own; DNS answers and TLS sessions
// shared as before.
class BaselineTransport final : public net::Transport {
 public:
  BaselineTransport() {
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &BaselineTransport::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &BaselineTransport::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~BaselineTransport() override { curl_share_cleanup(share_); }

  net::TransportResult<net::Response> send(const net::Request& request) override {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const auto& h : request.headers)
      headers = curl_slist_append(headers, (h.name + ": " + h.value).c_str());
    net::Response response;
    curl_easy_setopt(easy, CURLOPT_SHARE, share_);
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, system_bundle_and_fake().c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response.body);
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK)
      return std::unexpected(net::TransportError{net::TransportErrorKind::other, curl_easy_strerror(code)});
    response.status = static_cast<int>(status);
    return response;
  }
  net::TransportResult<net::ResponseHead> send_streaming(const net::Request&,
                                                         const net::StreamHandlers&) override {
    return std::unexpected(net::TransportError{net::TransportErrorKind::other, "not used here"});
  }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<BaselineTransport*>(self)->locks_[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<BaselineTransport*>(self)->locks_[data].unlock();
  }
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// A new client, and so a new connection and TLS handshake, for every request.
class FreshClientTransport final : public net::Transport {
 public:
  net::TransportResult<net::Response> send(const net::Request& request) override {
    return net::HttpClient(net::HttpClientOptions{.ca_file = env().fake.ca_file()}).send(request);
  }
  net::TransportResult<net::ResponseHead> send_streaming(const net::Request& request,
                                                         const net::StreamHandlers& handlers) override {
    return net::HttpClient(net::HttpClientOptions{.ca_file = env().fake.ca_file()})
        .send_streaming(request, handlers);
  }
};

void get_me(benchmark::State& state) {
  auto answer = api::relay(env().app, api::Method::get, route("v1/me"));
  if (!answer) state.SkipWithError(answer.error().message.c_str());
  benchmark::DoNotOptimize(answer);
}

void BM_AppClientSharedConnection(benchmark::State& state) {
  api::testing::set_seams({.transport = trusted_client()});
  for (auto _ : state) get_me(state);
}

void BM_AppClientFreshConnection(benchmark::State& state) {
  api::testing::set_seams({.transport = std::make_shared<FreshClientTransport>()});
  for (auto _ : state) get_me(state);
  api::testing::set_seams({.transport = trusted_client()});
}

Result<Json> page_workspace_access(shell::App& app, vantrel::records::PageRef page) {
  return api::relay(app, api::Method::get,
                    route("v1/definitions/{}/workspace-access", route_key("definition", page.id)));
}

Result<Json> slow_read(shell::App& app) {
  return api::relay(app, api::Method::get, route("v1/slow"));
}

Result<Json> burst_read(shell::App& app) {
  return api::relay(app, api::Method::get, route("v1/burst"));
}

shell::CommandTable& table() {
  static shell::CommandTable t = [] {
    shell::CommandTable t;
    t.async("page_workspace_access", page_workspace_access, {"app", "page"});
    t.async("slow_read", slow_read, {"app"});
    t.async("burst_read", burst_read, {"app"});
    return t;
  }();
  return t;
}

void BM_DispatcherPageAccess(benchmark::State& state) {
  api::testing::set_seams({.transport = trusted_client()});
  const shell::Payload payload{std::string(R"({"page":{"definition":"deals"}})")};
  // Warm connections and worker threads first, as the libcurl run below has its handle's connection.
  for (int i = 0; i < 20; ++i) (void)support::invoke(table(), env().app, "page_workspace_access", payload);
  for (auto _ : state) {
    auto answer = support::invoke(table(), env().app, "page_workspace_access", payload);
    if (!answer.ok) state.SkipWithError(answer.json.c_str());
  }
}

size_t keep_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_PlainLibcurl(benchmark::State& state) {
  CURL* curl = curl_easy_init();
  const std::string url = env().fake.base_url() + "/v1/definitions/deals/workspace-access";
  std::string body;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "X-App-Platform: windows");
  headers = curl_slist_append(headers, "Authorization: Bearer bench-access");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, env().fake.ca_file().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) state.SkipWithError("unexpected status");
    benchmark::DoNotOptimize(body);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

// Wall time of 200 commands dispatched together, each waiting 200 ms for its answer.
void BM_ConcurrentSlowCommands(benchmark::State& state) {
  api::testing::set_seams({.transport = trusted_client()});
  for (auto _ : state) {
    std::vector<std::future<support::Answer>> answers;
    answers.reserve(kConcurrent);
    for (int i = 0; i < kConcurrent; ++i) {
      answers.push_back(std::async(std::launch::async, [] {
        return support::invoke(table(), env().app, "slow_read", shell::Payload{std::string("{}")});
      }));
    }
    for (auto& a : answers) {
      if (!a.get().ok) state.SkipWithError("a slow command failed");
    }
  }
}

// Wall time of 200 commands dispatched together, each on a connection of its own.
void run_burst(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::future<support::Answer>> answers;
    answers.reserve(kConcurrent);
    for (int i = 0; i < kConcurrent; ++i) {
      answers.push_back(std::async(std::launch::async, [] {
        return support::invoke(table(), env().app, "burst_read", shell::Payload{std::string("{}")});
      }));
    }
    for (auto& a : answers) {
      const auto answer = a.get();
      if (!answer.ok) state.SkipWithError(answer.json.c_str());
    }
  }
}

void BM_BurstOfNewConnections(benchmark::State& state) {
  api::testing::set_seams({.transport = bundle_client()});
  run_burst(state);
  api::testing::set_seams({.transport = trusted_client()});
}

void BM_BurstOfNewConnectionsBaseline(benchmark::State& state) {
  api::testing::set_seams({.transport = std::make_shared<BaselineTransport>()});
  run_burst(state);
  api::testing::set_seams({.transport = trusted_client()});
}

BENCHMARK(BM_AppClientSharedConnection)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AppClientFreshConnection)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DispatcherPageAccess)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLibcurl)->Iterations(kRequests)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConcurrentSlowCommands)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BurstOfNewConnections)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BurstOfNewConnectionsBaseline)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's total time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto& out = GetOutputStream();
    const double shared = seconds_["BM_AppClientSharedConnection"];
    const double fresh = seconds_["BM_AppClientFreshConnection"];
    const double dispatcher = seconds_["BM_DispatcherPageAccess"];
    const double curl = seconds_["BM_PlainLibcurl"];
    if (shared > 0) out << "1. fresh/shared connection = " << fresh / shared << "x (goal >= 3x)\n";
    if (curl > 0) out << "2. dispatcher/plain libcurl = " << dispatcher / curl << "x (goal <= 1.15x)\n";
    out << "3. " << kConcurrent << " concurrent 200 ms commands: " << seconds_["BM_ConcurrentSlowCommands"]
        << " s (goal <= 0.5 s)\n";
    const double burst = seconds_["BM_BurstOfNewConnections"];
    if (burst > 0) {
      out << "4. burst of " << kConcurrent << " new connections: " << burst << " s, before "
          << seconds_["BM_BurstOfNewConnectionsBaseline"]
          << " s = " << seconds_["BM_BurstOfNewConnectionsBaseline"] / burst << "x faster\n";
    }
    std::ifstream load("/proc/loadavg");
    std::string one, five, fifteen;
    load >> one >> five >> fifteen;
    out << "load average: " << one << " " << five << " " << fifteen << "\n";
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  env();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  api::testing::reset_seams();
  return 0;
}
