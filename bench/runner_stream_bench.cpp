// A streaming command's channel lines through a pipe, as a script reads them: `vantrel-invoke
// live_changes` against the fake platform, its standard error a pipe read by a reader that takes what
// is there, 64 KiB at a time. Beside it, a plain writer: a loop of write(2) of the same lines into the
// same kind of pipe, read by the same reader, the text made once into a buffer reserved once.
//
// Each run is timed from the first channel line to the last at the reader, so the runner's start, its
// session restore and the stream's opening are left out: what is measured is lines per second through
// the pipe. The ratio of the two comes after the table, with the machine's load.
//
//   build/runner_stream_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "platform/unique_fd.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke_process.hpp"

namespace {

namespace support = vantrel::testing;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 20'000;

std::string channel_line(int i) {
  return "channel 7 {\"kind\":\"tables\",\"tables\":[\"t" + std::to_string(i) + "\"]}\n";
}

// What the reader saw: how many channel lines, from the first one's arrival to the last one's.
struct Reading {
  int lines = 0;
  Clock::time_point first{}, last{};
};

// Reads the pipe `fd` to its end, 64 KiB at a time, counting the lines that begin "channel ".
Reading read_channel_lines(int fd) {
  Reading reading;
  std::vector<char> buffer(64 * 1024);
  bool at_line_start = true;
  std::string start;  // the first bytes of the line being read, up to 8
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return reading;
    const auto now = Clock::now();
    for (ssize_t i = 0; i < n; ++i) {
      const char c = buffer[static_cast<size_t>(i)];
      if (at_line_start) start.clear();
      at_line_start = c == '\n';
      if (c == '\n') {
        if (start == "channel ") {
          if (reading.lines++ == 0) reading.first = now;
          reading.last = now;
        }
      } else if (start.size() < 8) {
        start += c;
      }
    }
  }
}

// The fake platform and a data folder signed in to it, made once.
struct Stage {
  support::FakePlatform fake;
  vantrel::bench::ScratchFolder home{"vantrel-stream-bench"};
  std::vector<std::string> environment;
  std::string events;

  Stage() {
    fake.on("POST", "/v1/auth/signin")
        .reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
    fake.on("POST", "/v1/auth/refresh")
        .reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
    fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":1,"member_id":2}})");
    for (int i = 0; i < kLines; ++i) events += "data: {\"tables\":[\"t" + std::to_string(i) + "\"]}\n\n";
    // Each run's stream: every event in one piece, then the end.
    fake.on("GET", "/v1/live").handle([this](const support::RecordedRequest&) {
      auto live = std::make_shared<support::FakeStream>();
      live->push(events);
      live->finish();
      support::FakeReply reply;
      reply.headers.add("Content-Type", "text/event-stream");
      reply.stream = live;
      return reply;
    });
    environment = {"HOME=" + home.path().string(),
                   "XDG_DATA_HOME=" + (home / "data").string(),
                   "XDG_STATE_HOME=" + (home / "state").string(),
                   "XDG_CONFIG_HOME=" + (home / "config").string(),
                   "XDG_CACHE_HOME=" + (home / "cache").string(),
                   "TARNWICK_APP_API_URL=" + fake.base_url()};
    const vantrel::platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const pid_t pid = support::spawn_invoke(
        {"--data-dir", (home / "data").string(), "sign_in", R"({"email":"ann@x.test","password":"pw"})"},
        environment, null.get(), null.get());
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
  }
};

Stage& stage() {
  static Stage s;
  return s;
}

void BM_RunnerChannelLinesThroughAPipe(benchmark::State& state) {
  Stage& s = stage();
  const vantrel::platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (auto _ : state) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
    const pid_t pid = support::spawn_invoke(
        {"--data-dir", (s.home / "data").string(), "live_changes", R"({"onEvent":"__CHANNEL__:7"})"},
        s.environment, null.get(), err[1]);
    ::close(err[1]);
    const Reading reading = read_channel_lines(err[0]);
    ::close(err[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (reading.lines != kLines)
      return state.SkipWithError(("lines read: " + std::to_string(reading.lines)).c_str());
    state.SetIterationTime(std::chrono::duration<double>(reading.last - reading.first).count());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_RunnerChannelLinesThroughAPipe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_PlainWriterThroughAPipe(benchmark::State& state) {
  std::string text;
  text.reserve(static_cast<size_t>(kLines) * 64);
  std::vector<std::pair<size_t, size_t>> lines;
  lines.reserve(kLines);
  for (int i = 0; i < kLines; ++i) {
    const size_t at = text.size();
    text += channel_line(i);
    lines.emplace_back(at, text.size() - at);
  }
  for (auto _ : state) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) return state.SkipWithError("no pipe");
    Reading reading;
    std::thread reader([&] { reading = read_channel_lines(pipe[0]); });
    for (const auto& [at, size] : lines) {
      for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(pipe[1], text.data() + at + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    ::close(pipe[1]);
    reader.join();
    ::close(pipe[0]);
    if (reading.lines != kLines) return state.SkipWithError("lines lost");
    state.SetIterationTime(std::chrono::duration<double>(reading.last - reading.first).count());
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_PlainWriterThroughAPipe)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void summary(std::ostream& out, vantrel::bench::RunSeconds& seconds) {
  out << "channel lines through a pipe, runner/plain write(2) loop, " << kLines << " lines = "
      << vantrel::bench::ratio(seconds, "BM_RunnerChannelLinesThroughAPipe", "BM_PlainWriterThroughAPipe")
      << "x (time from the first line to the last at the reader)\n";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vantrel::bench::RatioReporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
