// A large row list relayed through the command runner, as a script runs it: `vantrel-invoke` started
// afresh for each run, reading the answer and writing it back with sorted keys to a standard output
// that is /dev/null, against curl fetching the same answer from the same server to /dev/null.
// Each run is a new process, so every page either program touches is a first touch; the runner's
// fixed cost (start-up, the session's refresh, a small answer) is measured beside it and taken off.
// Peak memory is the process's resident peak; per answer byte it is counted above the small run's.
// The memory touched afresh is counted in bytes (the peak's growth), not in faults: a 2 MiB page is
// one fault and 512 pages' worth of zeroing.
//
// The answers come from a server that sends each body from a file with sendfile, as a file server
// does, so that what is measured is the two clients and not the server: the fake platform of the
// tests writes a large body a few tens of MB a second.
//
// Warm iterations are measured apart, in this process: the same command through the dispatcher with
// its answer written to /dev/null as the runner writes it, against a libcurl GET of the same answer
// into a buffer reserved once, written to /dev/null.
//
//   build/runner_relay_bench [--benchmark_filter=...]

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "context/endpoints.hpp"
#include "features/submissions/commands.hpp"
#include "platform/files.hpp"
#include "shell/answer_output.hpp"
#include "shell/command_table.hpp"
#include "test_paths.hpp"

extern char** environ;

namespace {

namespace support = vantrel::testing;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

// The answers by the form id the command asks for: 1 is small, 20 and 200 are that many MiB.
const std::string& answer_of(int id) {
  static const std::string small = R"({"data":{"url":"https://forms.example/f/1"}})";
  static std::map<int, std::string> made;
  if (id == 1) return small;
  auto it = made.find(id);
  if (it == made.end()) it = made.emplace(id, vantrel::bench::varied_rows_answer(id * kMiB)).first;
  return it->second;
}

// An HTTP/1.1 server on 127.0.0.1 that answers each known method and path with a fixed body, sent
// from a file with sendfile; anything else is answered 404. Connections are kept alive, one thread each.
class FileServer {
 public:
  explicit FileServer(const std::string& folder) : folder_(folder) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  ~FileServer() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    ::close(listener_);
  }

  // Serves `body` for `method` and `path` from now on (before the first request).
  void on(const std::string& method, const std::string& path, const std::string& body) {
    const std::string file = folder_ + "/body-" + std::to_string(routes_.size());
    if (!vantrel::platform::write_file_atomically(file, body, 0600)) std::abort();
    routes_[method + " " + path] = file;
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      connections_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string in;
    char chunk[16384];
    for (;;) {
      std::size_t head_end;
      while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        in.append(chunk, static_cast<std::size_t>(n));
      }
      const std::string head = in.substr(0, head_end);
      std::size_t body_size = 0;
      for (std::size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
        const std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
        if (line.size() > 15 && ::strncasecmp(line.c_str(), "content-length:", 15) == 0)
          body_size = std::strtoul(line.c_str() + 15, nullptr, 10);
      }
      while (in.size() < head_end + 4 + body_size) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        in.append(chunk, static_cast<std::size_t>(n));
      }
      in.erase(0, head_end + 4 + body_size);
      const std::string line = head.substr(0, head.find("\r\n"));
      std::string target = line.substr(0, line.rfind(' '));
      target = target.substr(0, target.find('?'));
      const auto route = routes_.find(target);
      if (route == routes_.end()) {
        const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        if (!vantrel::platform::write_all(fd, reply)) return;
        continue;
      }
      const int file = ::open(route->second.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat info {};
      if (file < 0 || ::fstat(file, &info) != 0) std::abort();
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(info.st_size) + "\r\n\r\n";
      // Head and body leave together, as a file server's sendfile does with TCP_CORK: a small head
      // sent alone would hold the body's first segment back until the client's delayed
      // acknowledgement (40 ms), and that would be measured as the client's time.
      int cork = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
      bool sent = vantrel::platform::write_all(fd, reply).has_value();
      off_t offset = 0;
      while (sent && offset < info.st_size) {
        sent = ::sendfile(fd, file, &offset, static_cast<std::size_t>(info.st_size - offset)) > 0;
      }
      cork = 0;
      ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
      ::close(file);
      if (!sent) return;
    }
  }

  std::string folder_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::map<std::string, std::string> routes_;
  std::thread acceptor_;
  std::mutex mutex_;  // guards the two below
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

// A scratch folder of its own: `name` is "data" for the runner's data folder, "served" for the bodies.
const std::string& scratch_folder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-relay-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::filesystem::create_directory(pattern + "/data");
    std::filesystem::create_directory(pattern + "/served");
    return pattern;
  }();
  return folder;
}
std::string data_folder() {
  return scratch_folder() + "/data";
}

FileServer& server() {
  static FileServer made(scratch_folder() + "/served");
  static const bool ready = [] {
    made.on("POST", "/v1/auth/signin", R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
    made.on("POST", "/v1/auth/refresh", R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
    for (int id : {1, 20, 200})
      made.on("GET", "/v1/forms/" + std::to_string(id) + "/public-link", answer_of(id));
    return true;
  }();
  (void)ready;
  return made;
}

// The in-process application the warm runs use; its requests go to the file server too.
support::SignedInApp& env() {
  return vantrel::bench::signed_in_app([](support::FakePlatform&) {});
}

struct ProcessCost {
  double seconds = 0;
  long peak_kib = 0;
  int status = -1;
};

// Runs `args` with standard output and error on /dev/null; the wall time from its start to its
// end, and the resident peak the system counted for it. Leading "NAME=value"
// words are set in the environment first.
ProcessCost spawn_and_wait(std::vector<std::string> args) {
  while (!args.empty() && args.front().find('=') != std::string::npos && args.front().front() != '/') {
    const auto at = args.front().find('=');
    ::setenv(args.front().substr(0, at).c_str(), args.front().substr(at + 1).c_str(), 1);
    args.erase(args.begin());
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProcessCost cost;
  const auto begun = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    rusage usage{};
    int status = 0;
    if (wait4(pid, &status, 0, &usage) == pid) {
      cost.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      cost.peak_kib = usage.ru_maxrss;
    }
  }
  cost.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  posix_spawn_file_actions_destroy(&actions);
  return cost;
}

// The processes are started by a small process forked before this one holds its answers: one started
// from here would have this process's resident memory counted in its peak (the system keeps the
// peak of the memory a process replaced when it started a program).
class Starter {
 public:
  Starter() {
    if (::pipe(requests_) != 0 || ::pipe(results_) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(requests_[1]);
      ::close(results_[0]);
      serve();
      ::_exit(0);
    }
    ::close(requests_[0]);
    ::close(results_[1]);
  }
  ~Starter() {
    ::close(requests_[1]);
    ::waitpid(pid_, nullptr, 0);
  }

  ProcessCost run(const std::vector<std::string>& args) {
    std::string request;
    for (const auto& a : args) request.append(a).push_back('\0');
    const auto size = static_cast<std::uint32_t>(request.size());
    ProcessCost cost;
    if (!put(requests_[1], &size, sizeof size) || !put(requests_[1], request.data(), size) ||
        !take(results_[0], &cost, sizeof cost)) {
      cost.status = -1;
    }
    return cost;
  }

 private:
  static bool put(int fd, const void* data, std::size_t size) {
    return vantrel::platform::write_all(fd, std::string_view(static_cast<const char*>(data), size))
        .has_value();
  }
  static bool take(int fd, void* data, std::size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
      const ssize_t n = ::read(fd, at, size);
      if (n <= 0) return false;
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void serve() {
    std::uint32_t size = 0;
    while (take(requests_[0], &size, sizeof size)) {
      std::string request(size, '\0');
      if (!take(requests_[0], request.data(), size)) return;
      std::vector<std::string> args;
      for (std::size_t at = 0; at < request.size();) {
        const std::size_t end = request.find('\0', at);
        args.push_back(request.substr(at, end - at));
        at = end + 1;
      }
      const ProcessCost cost = spawn_and_wait(args);
      if (!put(results_[1], &cost, sizeof cost)) return;
    }
  }

  int requests_[2] = {-1, -1};
  int results_[2] = {-1, -1};
  pid_t pid_ = -1;
};

Starter& starter() {
  static Starter made;
  return made;
}

ProcessCost run_process(std::vector<std::string> args) {
  args.insert(args.begin(), std::string(vantrel::context::kAppApiUrlVariable) + "=" + server().base_url());
  return starter().run(args);
}

std::string runner() {
  return VANTREL_BINARY_DIR "/vantrel-invoke";
}

std::string url_of(int id) {
  return server().base_url() + "/v1/forms/" + std::to_string(id) + "/public-link";
}

// Where curl keeps an answer whole in memory; removed with the scratch folder's run.
std::string held_file() {
  static const std::string path = "/dev/shm/vantrel-relay-bench-" + std::to_string(::getpid());
  return path;
}

// The mean cost of each process benchmark's runs, by its name, for the summary; and the cost of the
// untimed run before them.
std::map<std::string, ProcessCost> measured;
std::map<std::string, ProcessCost> first_runs;

void process_runs(benchmark::State& state, const std::string& name, const std::vector<std::string>& args) {
  // One run first, untimed, as a warm-up: this virtual machine hands memory freed a few seconds ago
  // back to its host, and a process that touches it first pays the host's mapping of every page
  // (several times the system's own cost). The run is reported apart as the first touch.
  first_runs[name] = run_process(args);
  ProcessCost total;
  for (auto _ : state) {
    const ProcessCost cost = run_process(args);
    if (cost.status != 0) state.SkipWithError("the process failed");
    state.SetIterationTime(cost.seconds);
    total.seconds += cost.seconds;
    total.peak_kib = std::max(total.peak_kib, cost.peak_kib);
  }
  const auto runs = static_cast<long>(state.iterations());
  total.seconds /= static_cast<double>(std::max(runs, 1L));
  state.counters["peak_MiB"] = static_cast<double>(total.peak_kib) / 1024;
  measured[name] = total;
}

void register_process_benchmarks() {
  for (int id : {1, 20, 200}) {
    const std::string size = id == 1 ? "small" : std::to_string(id) + "MB";
    const int runs = id == 200 ? 3 : 10;
    const std::string curl_name = "Curl/" + size;
    benchmark::RegisterBenchmark(
        curl_name.c_str(),
        [curl_name, id](benchmark::State& state) {
          process_runs(state, curl_name, {"/usr/bin/curl", "-s", "-f", "-o", "/dev/null", url_of(id)});
        })
        ->UseManualTime()
        ->Iterations(runs)
        ->Unit(benchmark::kMillisecond);
    // The same GET held whole in memory (a file in /dev/shm) rather than thrown away: what any
    // program that keeps the answer until it has read all of it pays at least.
    if (id != 1 && std::filesystem::is_directory("/dev/shm")) {
      const std::string held_name = "CurlToMemory/" + size;
      benchmark::RegisterBenchmark(
          held_name.c_str(),
          [held_name, id](benchmark::State& state) {
            process_runs(state, held_name, {"/usr/bin/curl", "-s", "-f", "-o", held_file(), url_of(id)});
          })
          ->UseManualTime()
          ->Iterations(runs)
          ->Unit(benchmark::kMillisecond);
    }
    const std::string runner_name = "Runner/" + size;
    benchmark::RegisterBenchmark(runner_name.c_str(),
                                 [runner_name, id](benchmark::State& state) {
                                   process_runs(
                                       state, runner_name,
                                       {runner(), "--data-dir", data_folder(), "app_form_public_link",
                                        R"({"id":")" + std::to_string(id) + "\"}"});
                                 })
        ->UseManualTime()
        ->Iterations(runs)
        ->Unit(benchmark::kMillisecond);
  }
}

// Warm: the same command in this process, its answer written to /dev/null as the runner writes it.
vantrel::shell::CommandTable& table() {
  return vantrel::bench::commands<vantrel::features::submissions::register_commands>();
}

int dev_null() {
  static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

// Calls the command as the runner does and waits for its answer to be written to /dev/null.
bool relay_to_dev_null(const std::string& payload) {
  std::promise<bool> written;
  auto done = written.get_future();
  vantrel::shell::Invocation inv;
  inv.name = "app_form_public_link";
  inv.payload = payload;
  inv.caller.label = "main";
  inv.reply = vantrel::shell::Reply(
      [&written](bool, std::string) { written.set_value(false); }, {},
      [&written](vantrel::json::TextSource text) {
        written.set_value(vantrel::shell::write_answer(dev_null(), text, "\n").has_value());
      });
  return table().dispatch(env().app, std::move(inv)) && done.get();
}

void BM_WarmCommandToDevNull(benchmark::State& state) {
  for (auto _ : state) {
    if (!relay_to_dev_null(R"({"id":"20"})")) state.SkipWithError("the command failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer_of(20).size()));
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_WarmLibcurlToDevNull(benchmark::State& state) {
  const std::string url = url_of(20);
  CURL* easy = curl_easy_init();
  // Reserved once and written again each time, and read from the socket in the runner's steps.
  std::string body;
  body.reserve(answer_of(20).size() + kMiB);
  for (auto _ : state) {
    body.clear();
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L << 10);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK || body.size() != answer_of(20).size())
      state.SkipWithError("the GET failed");
    if (::write(dev_null(), body.data(), body.size()) != static_cast<ssize_t>(body.size()))
      state.SkipWithError("no write");
  }
  curl_easy_cleanup(easy);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer_of(20).size()));
}

BENCHMARK(BM_WarmLibcurlToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WarmCommandToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// What this machine pays to touch fresh memory the first time (the system maps and zeroes it), in
// milliseconds per MiB, with its usual choice of page size.
double first_touch_ms_per_mib() {
  constexpr std::size_t kBytes = 64 * kMiB;
  void* at = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) return 0;
  const auto begun = Clock::now();
  for (std::size_t i = 0; i < kBytes; i += 4096) static_cast<volatile char*>(at)[i] = 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  ::munmap(at, kBytes);
  return seconds * 1e3 / (kBytes / kMiB);
}

void summary(std::ostream& out, vantrel::bench::RunSeconds& seconds) {
  using vantrel::bench::ratio;
  const double touch = first_touch_ms_per_mib();
  out << "first touch of fresh memory: " << touch << " ms per MiB\n";
  for (const char* size : {"20MB", "200MB"}) {
    const auto& big = measured["Runner/" + std::string(size)];
    const auto& small = measured["Runner/small"];
    const auto& curl = measured["Curl/" + std::string(size)];
    const auto& curl_small = measured["Curl/small"];
    if (big.seconds == 0 || curl.seconds == 0) continue;
    const double bytes = static_cast<double>(answer_of(std::atoi(size)).size());
    const double fresh = static_cast<double>(big.peak_kib - small.peak_kib) * 1024;
    const double curl_fresh = static_cast<double>(curl.peak_kib - curl_small.peak_kib) * 1024;
    out << "runner relay " << size << " / curl to /dev/null = " << big.seconds / curl.seconds
        << "x (goal <= 3x); the runner's fixed cost (" << small.seconds * 1e3 << " ms) off "
        << (big.seconds - small.seconds) / curl.seconds << "x; both fixed costs off "
        << (big.seconds - small.seconds) / (curl.seconds - curl_small.seconds) << "x\n";
    const auto& held = measured["CurlToMemory/" + std::string(size)];
    if (held.seconds > 0) {
      out << "  runner / curl holding the answer in memory = " << big.seconds / held.seconds
          << "x; curl holding it / curl to /dev/null = " << held.seconds / curl.seconds << "x\n";
    }
    out << "  first runs (untimed, memory the host had taken back): runner "
        << first_runs["Runner/" + std::string(size)].seconds * 1e3 << " ms, curl "
        << first_runs["Curl/" + std::string(size)].seconds * 1e3 << " ms\n";
    out << "  fresh memory above the runner's own: " << fresh / bytes
        << " bytes per answer byte (goal <= 2), " << fresh / kMiB << " MiB, about " << fresh / kMiB * touch
        << " ms of first touch; curl's " << curl_fresh / kMiB << " MiB\n";
  }
  out << "warm, in process: command to /dev/null / libcurl GET to /dev/null, 20 MB = "
      << ratio(seconds, "BM_WarmCommandToDevNull", "BM_WarmLibcurlToDevNull") << "x\n";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  starter();
  env();
  // The in-process application reads the variable at each request: from here on it asks the file server.
  ::setenv(std::string(vantrel::context::kAppApiUrlVariable).c_str(), server().base_url().c_str(), 1);
  const auto signed_in = run_process(
      {runner(), "--data-dir", data_folder(), "sign_in", R"({"email":"ann@x.test","password":"pw"})"});
  if (signed_in.status != 0) {
    std::fprintf(stderr, "the runner could not sign in\n");
    return 1;
  }
  register_process_benchmarks();
  vantrel::bench::RatioReporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(scratch_folder());
  std::filesystem::remove(held_file());
  return 0;
}
