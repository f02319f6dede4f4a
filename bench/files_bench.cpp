// The files area's heavy paths over loopback, each through the command dispatcher against the plain
// libcurl transfer of the same bytes, in one run:
//   - a 64 MiB picked file through `app_upload_workspace_file` against one libcurl PUT of the bytes;
//   - a 40 MiB document through `fetch_document_bytes` against a libcurl GET plus libsodium's base64;
//   - a 20 MiB workbook through `fetch_google_workbook` against a libcurl GET into memory.
// Each command run also reports its peak memory growth as a multiple of the file's size
// (`peak_x_file`), measured from the resident size before the run to the high-water mark after it.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "core/base64.hpp"
#include "core/json/write.hpp"
#include "features/files/commands.hpp"
#include "features/files/google_hosts.hpp"
#include "features/workspace/commands.hpp"
#include "shell/command_table.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace {

namespace shell = vantrel::shell;
namespace support = vantrel::testing;
using vantrel::Json;

constexpr std::size_t kUploadBytes = 64u << 20;
constexpr std::size_t kDocumentBytes = 40u << 20;
constexpr std::size_t kWorkbookBytes = 20'971'520;

// --- Memory ---------------------------------------------------------------------------------------------

// Resets the high-water mark to the current resident size and returns that size in bytes.
std::size_t start_peak() {
  // On Linux, writing 5 here resets the high-water mark. The temporary stream closes at the end of
  // the statement, so the write is through before the resident size is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  return vantrel::bench::status_kib("VmRSS:") * 1024;
}
std::size_t peak_since(std::size_t start) {
  const std::size_t high = vantrel::bench::status_kib("VmHWM:") * 1024;
  // The sizes are unsigned, so a mark below the start is reported as 0 instead of wrapping to a
  // huge number.
  return high > start ? high - start : 0;
}

// --- The loopback services --------------------------------------------------------------------------------

// A file store that counts the bytes of each PUT and keeps none of them, so that its own memory does
// not count against the upload's.
struct CountingStore {
  CountingStore() {
    // The content reader hands the body over in pieces, so it is never gathered in memory.
    // Returning `true` from the callback asks for the next piece.
    server.Put("/put", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
      std::size_t n = 0;
      reader([&n](const char*, std::size_t size) {
        n += size;
        return true;
      });
      // Each PUT replaces the count, and it is stored before the answer leaves, so a client that
      // has its answer reads its own total. It is atomic because the server's thread writes it and
      // the benchmark's reads it.
      received = n;
      res.status = 200;
    });
    // Binding comes before the thread starts, so the port is known and `url` is usable once the
    // constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~CountingStore() {
    // Stopping ends the listening call; without it the join would wait forever.
    server.stop();
    thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/put"; }

  httplib::Server server;
  int port = 0;
  std::thread thread;
  std::atomic<std::size_t> received{0};
};

// The members are ready before the constructor's body runs, which matters because the canned
// upload answer needs the store's port.
struct Services {
  Services() {
    env.sign_in("bench-access", "bench-refresh");
    // Tells the command to upload to the counting store. Writing the address as a JSON value
    // supplies its quotes and escapes, so the joined text stays valid JSON.
    env.fake.on("POST", "/v1/files").reply(200, R"({"data":{"id":"f1"},"uploadUrl":)" + vantrel::json::write(Json(store.url())) + "}");
    std::string document(kDocumentBytes, 'd');
    tls.on("GET", "/doc").reply(200, document).header("Content-Type", "application/pdf");
    // A workbook is a zip archive, so the body opens with the zip signature. The filler is 4 bytes
    // shorter, which keeps the total at exactly `kWorkbookBytes`.
    tls.on("GET", "/spreadsheets/d/ID/export").reply(200, std::string("PK\x03\x04", 4) + std::string(kWorkbookBytes - 4, 'w'));
    vantrel::features::files::GoogleHosts hosts;
    // Points the Google addresses at the local TLS server. Here the host includes the port, while
    // the main domain goes without it.
    hosts.docs = "127.0.0.1:" + std::to_string(tls.port());
    hosts.main_domain = "127.0.0.1";
    hosts.ca_file = tls.ca_file();
    vantrel::features::files::testing::set_google_hosts(hosts);
    // Both areas register into one table, since the three measured commands are spread over them.
    vantrel::features::files::register_commands(table);
    vantrel::features::workspace::register_commands(table);
  }
  support::SignedInApp env;
  support::FakePlatform tls{support::FakePlatform::Scheme::https};
  CountingStore store;
  shell::CommandTable table;
};

Services& services() {
  static Services s;
  return s;
}

// --- Plain libcurl ----------------------------------------------------------------------------------------

struct Curl {
  // Owns one handle, so it must not be copied. Each transfer makes its own, and as the handle
  // keeps the connections, every plain transfer pays for connecting anew.
  Curl() : easy(curl_easy_init()) {}
  ~Curl() { curl_easy_cleanup(easy); }
  CURL* easy;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  // libcurl takes any other number as a failed write and aborts the transfer.
  return size * count;
}

bool curl_put(const std::string& url, const std::string& bytes) {
  Curl c;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  // A header name with nothing after the colon removes that header. Otherwise libcurl may announce
  // a large body with `Expect: 100-continue` and pause for the server's go-ahead.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.easy, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(c.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  // libcurl keeps the pointer and doesn't copy the bytes, so they must outlive the transfer. The
  // size is set explicitly because the data is not read as a terminated string.
  curl_easy_setopt(c.easy, CURLOPT_POSTFIELDS, bytes.data());
  curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, headers);
  std::string answer;
  curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &answer);
  // This reports the transfer, not the HTTP status, so the caller also compares the count the
  // store received. The header list may be freed only after this call.
  const bool ok = curl_easy_perform(c.easy) == CURLE_OK;
  curl_slist_free_all(headers);
  return ok;
}

std::string curl_get(const std::string& url, const std::string& ca_file) {
  Curl c;
  std::string body;
  curl_easy_setopt(c.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.easy, CURLOPT_CAINFO, ca_file.c_str());
  curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &body);
  // A failed transfer comes back empty, so the callers' size checks catch it along with a short
  // body.
  if (curl_easy_perform(c.easy) != CURLE_OK) body.clear();
  return body;
}

// --- The upload -------------------------------------------------------------------------------------------

void BM_CurlPut64MiB(benchmark::State& state) {
  auto& s = services();
  const std::string bytes(kUploadBytes, 'u');
  for (auto _ : state) {
    if (!curl_put(s.store.url(), bytes) || s.store.received != kUploadBytes) state.SkipWithError("the PUT failed");
  }
}

void BM_UploadWorkspaceFile64MiB(benchmark::State& state) {
  auto& s = services();
  // Base64 turns every 3 bytes into 4 characters, so the 67,108,864 bytes become 89,478,488
  // characters in the payload.
  const std::string payload = vantrel::json::write(
      Json{{"documentType", ""},
           {"file", {{"name", "big.bin"}, {"mime", ""}, {"data_b64", vantrel::encode_base64(std::string(kUploadBytes, 'u'))}}}});
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is made with the clock stopped and before the starting size is taken, so it adds
    // neither time nor growth. It is then moved into the call.
    std::string copy = payload;  // the bridge hands the command its own payload text
    const std::size_t start = start_peak();
    state.ResumeTiming();
    auto answer = support::invoke(s.table, s.env.app, "app_upload_workspace_file", std::move(copy));
    state.PauseTiming();
    // Keeps the largest growth of all iterations. A growth of 96 MiB would be reported as 1.5
    // times the file.
    peak = std::max(peak, peak_since(start));
    if (!answer.ok || s.store.received != kUploadBytes) state.SkipWithError("the upload failed");
    state.ResumeTiming();
  }
  state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(kUploadBytes);
}

// --- The document fetch ------------------------------------------------------------------------------------

void BM_CurlGetAndBase64_40MiB(benchmark::State& state) {
  auto& s = services();
  for (auto _ : state) {
    std::string body = curl_get(s.tls.base_url() + "/doc", s.tls.ca_file());
    std::string text = vantrel::encode_base64(body);
    if (body.size() != kDocumentBytes) state.SkipWithError("the GET failed");
    benchmark::DoNotOptimize(text);
  }
}

void BM_FetchDocumentBytes40MiB(benchmark::State& state) {
  auto& s = services();
  const std::string payload = vantrel::json::write(Json{{"url", s.tls.base_url() + "/doc"}});
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t start = start_peak();
    auto answer = support::invoke(s.table, s.env.app, "fetch_document_bytes", payload);
    state.PauseTiming();
    peak = std::max(peak, peak_since(start));
    // A lower bound is enough: the document's base64 text is about a third longer than the
    // document, so a cut-off answer of less than 40 MiB fails.
    if (!answer.ok || answer.json.size() < kDocumentBytes) state.SkipWithError("the fetch failed");
    state.ResumeTiming();
  }
  state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(kDocumentBytes);
}

// --- The workbook ----------------------------------------------------------------------------------------

void BM_CurlGetWorkbook20MiB(benchmark::State& state) {
  auto& s = services();
  for (auto _ : state) {
    std::string body = curl_get(s.tls.base_url() + "/spreadsheets/d/ID/export?format=xlsx", s.tls.ca_file());
    if (body.size() != kWorkbookBytes) state.SkipWithError("the GET failed");
    benchmark::DoNotOptimize(body);
  }
}

void BM_FetchGoogleWorkbook20MiB(benchmark::State& state) {
  auto& s = services();
  // The command gets an edit link, but the body is served under the export path, so a passing run
  // includes turning one into the other.
  const std::string payload = vantrel::json::write(Json{{"link", s.tls.base_url() + "/spreadsheets/d/ID/edit"}});
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t start = start_peak();
    auto answer = support::invoke(s.table, s.env.app, "fetch_google_workbook", payload);
    state.PauseTiming();
    peak = std::max(peak, peak_since(start));
    if (!answer.ok || answer.json.size() < kWorkbookBytes) state.SkipWithError("the fetch failed");
    state.ResumeTiming();
  }
  state.counters["peak_x_file"] = static_cast<double>(peak) / static_cast<double>(kWorkbookBytes);
}

// Wall-clock time is used because a transfer is largely waiting and work on other threads, which
// the calling thread's processor time would leave out.
BENCHMARK(BM_CurlPut64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_UploadWorkspaceFile64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlGetAndBase64_40MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FetchDocumentBytes40MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlGetWorkbook20MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FetchGoogleWorkbook20MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
