// A 20 MB row list over loopback HTTP: `app_definition_rows` through the command dispatcher, from the
// call to the answered bytes, against a plain libcurl GET of the same body from the same server into
// memory (into a buffer reserved once, and into a growing string). The command hands the bytes on
// unparsed, so it should cost little more than the GET.
//
// Then the same command over a simulated 100 Mbit/s link with 20 ms each way (a relay in this program:
// the machine has no netem), from a server that sends the list gzip-compressed, against libcurl asking
// for compressed answers as `curl --compressed` does, decoding into a buffer reserved once: reused
// from one iteration to the next (warm), or reserved afresh for each (first touch, as the command's
// answer is, which leaves with its bytes). For scale, the uncompressed list over the same link, and
// this machine's cost of a first write to a fresh page.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "features/boards/commands.hpp"
#include "shell/command_table.hpp"

namespace {

namespace shell = vantrel::shell;
namespace support = vantrel::testing;

constexpr int kRows = 20'000;
constexpr std::size_t kBodyBytes = 20 * 1024 * 1024;

const std::string& varied_rows() {
  static const std::string body = vantrel::bench::varied_rows_answer(kBodyBytes);
  return body;
}

support::SignedInApp& env() {
  return vantrel::bench::signed_in_app([](support::FakePlatform& fake) {
    fake.on("GET", "/v1/definitions/deals/rows")
        .reply(200, vantrel::bench::padded_rows_answer(kRows, kBodyBytes));
    // As a server that compresses its answers sends them (the fake never compresses on its own).
    fake.on("GET", "/v1/definitions/varied/rows")
        .reply(200, support::gzip(varied_rows()))
        .header("Content-Encoding", "gzip");
    fake.on("GET", "/v1/plain/varied/rows").reply(200, varied_rows());
  });
}

// A TCP relay on 127.0.0.1 in front of one port: each direction of each connection is carried as
// over a link of kBitsPerSecond with kOneWay of delay. Bytes are read from the sender at once and
// written on after the delay, paced to the link's rate.
class SlowLink {
 public:
  static constexpr double kBitsPerSecond = 100e6;
  static constexpr auto kOneWay = std::chrono::milliseconds(20);

  explicit SlowLink(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~SlowLink() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& pipe : pipes_) pipe.stop();
    for (auto& pipe : pipes_) pipe.join();
    ::close(listener_);
    for (int fd : sockets_) ::close(fd);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  using Clock = std::chrono::steady_clock;

  // One direction of one connection.
  struct Pipe {
    int from = -1;
    int to = -1;
    std::mutex lock;  // guards queue and ended
    std::condition_variable arrived;
    std::deque<std::pair<Clock::time_point, std::string>> queue;
    bool ended = false;
    std::thread reader;
    std::thread writer;

    void start() {
      reader = std::thread([this] {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
          const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
          std::lock_guard guard(lock);
          if (n <= 0) {
            ended = true;
            arrived.notify_all();
            return;
          }
          queue.emplace_back(Clock::now(), buffer.substr(0, static_cast<std::size_t>(n)));
          arrived.notify_all();
        }
      });
      writer = std::thread([this] {
        auto link_free = Clock::now();
        for (;;) {
          std::pair<Clock::time_point, std::string> item;
          {
            std::unique_lock guard(lock);
            arrived.wait(guard, [this] { return ended || !queue.empty(); });
            if (queue.empty()) {
              ::shutdown(to, SHUT_WR);
              return;
            }
            item = std::move(queue.front());
            queue.pop_front();
          }
          std::this_thread::sleep_until(item.first + kOneWay);
          constexpr std::size_t kSlice = 16 * 1024;
          for (std::size_t at = 0; at < item.second.size(); at += kSlice) {
            const std::size_t n = std::min(kSlice, item.second.size() - at);
            link_free = std::max(link_free, Clock::now());
            std::this_thread::sleep_until(link_free);
            if (::send(to, item.second.data() + at, n, MSG_NOSIGNAL) < 0) return;
            link_free += std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(static_cast<double>(n) * 8 / kBitsPerSecond));
          }
        }
      });
    }
    void stop() {
      ::shutdown(from, SHUT_RDWR);
      ::shutdown(to, SHUT_RDWR);
    }
    void join() {
      reader.join();
      writer.join();
    }
  };

  void accept_all() {
    while (!stopping_) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      sockets_.push_back(client);
      sockets_.push_back(server);
      auto& up = pipes_.emplace_back();
      up.from = client;
      up.to = server;
      up.start();
      auto& down = pipes_.emplace_back();
      down.from = server;
      down.to = client;
      down.start();
    }
  }

  std::uint16_t target_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::list<Pipe> pipes_;  // only the acceptor adds; the destructor reads after joining it
  std::vector<int> sockets_;
};

SlowLink& slow_link() {
  static SlowLink made(env().fake.port());
  return made;
}

shell::CommandTable& table() {
  return vantrel::bench::commands<vantrel::features::boards::register_commands>();
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// One libcurl GET of the list into memory; `reserve` sizes the buffer once first, as a client that
// knows the length can, where a plain append grows it (and faults in fresh pages) as bytes arrive.
void curl_get_20mb(benchmark::State& state, bool reserve) {
  const std::string url = env().fake.base_url() + "/v1/definitions/deals/rows";
  CURL* easy = curl_easy_init();
  for (auto _ : state) {
    std::string body;
    if (reserve) body.reserve(kBodyBytes + 1024 * 1024);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // The same request the command makes; the fake sends this list as it is either way.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK || body.size() < kBodyBytes / 2) state.SkipWithError("the GET failed");
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBodyBytes));
}

void BM_CurlGet20MB(benchmark::State& state) { curl_get_20mb(state, true); }
void BM_CurlGet20MBGrowing(benchmark::State& state) { curl_get_20mb(state, false); }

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

// One GET over the link into `body`, which the caller sized (or not).
void curl_over_link(benchmark::State& state, const std::string& path, bool compressed, CURL* easy,
                    std::string& body) {
  const std::string url = slow_link().base_url() + path;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  if (compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  if (curl_easy_perform(easy) != CURLE_OK || body.size() != varied_rows().size())
    state.SkipWithError("the GET failed");
}

// Warm: one buffer reserved once and reused, so no iteration faults a page in. Fresh: a buffer
// reserved once per answer, written into fresh pages.
void curl_compressed_over_link(benchmark::State& state, bool fresh) {
  CURL* easy = curl_easy_init();
  const std::size_t size = varied_rows().size() + 4096;
  std::string kept;
  kept.reserve(size);
  for (auto _ : state) {
    std::string made;
    std::string& body = fresh ? made : kept;
    body.clear();
    body.reserve(size);
    curl_over_link(state, "/v1/definitions/varied/rows", true, easy, body);
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(easy);
}

void BM_CurlCompressedOverLink(benchmark::State& state) { curl_compressed_over_link(state, false); }
void BM_CurlCompressedOverLinkFresh(benchmark::State& state) { curl_compressed_over_link(state, true); }

void BM_CurlUncompressedOverLink(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  for (auto _ : state) {
    std::string body;
    curl_over_link(state, "/v1/plain/varied/rows", false, easy, body);
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(easy);
}

void BM_DefinitionRowsCommandOverLink(benchmark::State& state) {
  auto& app = env().app;
  auto& t = table();
  // The app service's address is read for every request.
  ::setenv("TARNWICK_APP_API_URL", slow_link().base_url().c_str(), 1);
  for (auto _ : state) {
    auto answer = support::invoke(t, app, "app_definition_rows", R"({"key":"varied"})");
    if (!answer.ok || !answer.bytes || answer.json.size() != varied_rows().size()) {
      state.SkipWithError("the command failed");
    }
    benchmark::DoNotOptimize(answer);
  }
  ::setenv("TARNWICK_APP_API_URL", env().fake.base_url().c_str(), 1);
}

BENCHMARK(BM_CurlGet20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlGet20MBGrowing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DefinitionRowsCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_CurlCompressedOverLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlCompressedOverLinkFresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DefinitionRowsCommandOverLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlUncompressedOverLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Microseconds for the first write to a fresh 4 KiB page of this machine (large pages kept out).
double first_touch_microseconds() {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  void* at = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return 0;
  ::madvise(at, kBytes, MADV_NOHUGEPAGE);
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kBytes; i += 4096) static_cast<volatile char*>(at)[i] = 1;
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  ::munmap(at, kBytes);
  return spent.count() / static_cast<double>(kBytes / 4096);
}

// The goals' ratios, after the table.
void summary(std::ostream& out, vantrel::bench::RunSeconds& seconds) {
  using vantrel::bench::ratio;
  out << "command/libcurl GET, 20 MB over loopback = "
      << ratio(seconds, "BM_DefinitionRowsCommand", "BM_CurlGet20MB")
      << "x (goal <= 1.2x); against a GET into a growing string "
      << ratio(seconds, "BM_DefinitionRowsCommand", "BM_CurlGet20MBGrowing") << "x\n";
  out << "command/curl --compressed into a buffer reserved once, 20 MB gzip over the link = "
      << ratio(seconds, "BM_DefinitionRowsCommandOverLink", "BM_CurlCompressedOverLink")
      << "x warm (goal <= 1.2x), "
      << ratio(seconds, "BM_DefinitionRowsCommandOverLink", "BM_CurlCompressedOverLinkFresh")
      << "x against fresh pages each time; " << seconds["BM_DefinitionRowsCommandOverLink"]
      << " s, uncompressed " << seconds["BM_CurlUncompressedOverLink"] << " s\n";
  out << "first write to a fresh 4 KiB page on this machine: " << first_touch_microseconds() << " us\n";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  env();
  vantrel::bench::RatioReporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
