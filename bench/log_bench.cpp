// Lines per second through the whole log path (masking, line preparation, the locked append, rotation
// as it falls due) with the standard-error echo off, and the masking alone. Beside them, the same short
// lines from a writer without a file: a folder stands at the log's name and folders take every name
// beside it for what is set aside, so nothing can be opened or set aside there; what such a flood costs
// is set against what it costs with a log.
//
// Then one page line of 1 MB and of 10 MB, of ordinary words or of the secrets the program holds: the
// masking of the whole text (what the diagnostics export does with a file) against a plain copy and scan
// of the same bytes, and the preparation of the line as the log writes it (cut to its limit, so about
// the same for every length). Warm iterations; the first call of each is reported apart.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "shell/log.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

const std::string kShort =
    "POST v1/auth/refresh -> 401 (request 7f3a9c) for jane.doe@example.com, Bearer abc.def";

// About 2000 characters of ordinary text with tokens, addresses and numbers spread through it.
std::string long_message() {
  const std::string pieces[] = {
      "loaded 42 deals for the pipeline view in 118 ms; ",
      "Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl ",
      "merchant contact mike.smith+ops@northwind-capital.com called from +1 (555) 123-4567. ",
      "cache key Zq8Xv2Lm4Np6Rt0Wy3Bc5Df7Gh9Jk1Ms; ",
      "the offer was countered at 12500.00 with a factor of 1.35 and 120 payments; ",
      "élan café naïve résumé — ",
  };
  std::string text;
  for (std::size_t i = 0; text.size() < 2000; ++i) text += pieces[i % std::size(pieces)];
  text.resize(2000);
  return text;
}

// A fresh log in a scratch folder for one benchmark run, removed afterwards; `blocked`, a folder at the
// log's name and at each name beside it for what is set aside.
class ScratchLog {
 public:
  explicit ScratchLog(bool blocked = false) {
    std::string pattern = (fs::temp_directory_path() / "vantrel-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    if (blocked) {
      const fs::path name = folder_ / log::file_name("bench", "bench");
      fs::create_directories(name / "kept");
      for (int n = 1; n <= 4; ++n) fs::create_directories(fmt::format("{}.set-aside-{}", name.string(), n));
    }
    log::testing::reset();
    log::testing::set_echo(nullptr);
    log::open(folder_, "bench", "bench");
  }
  ~ScratchLog() {
    log::testing::reset();
    fs::remove_all(folder_);
  }

 private:
  fs::path folder_;
};

void run_lines(benchmark::State& state, const std::string& message, bool blocked = false) {
  static ScratchLog* scratch = nullptr;
  if (state.thread_index() == 0) scratch = new ScratchLog(blocked);
  for (auto _ : state) log::info(log::Category::Api, message);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
  if (state.thread_index() == 0) delete scratch;
}

void BM_LogShortLine(benchmark::State& state) {
  run_lines(state, kShort);
}
void BM_LogShortLineWithoutItsFile(benchmark::State& state) {
  run_lines(state, kShort, true);
}
void BM_LogLongLine(benchmark::State& state) {
  static const std::string message = long_message();
  run_lines(state, message);
}

void BM_RedactShort(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(log::redact(kShort));
  state.SetItemsProcessed(state.iterations());
}
void BM_RedactLong(benchmark::State& state) {
  static const std::string message = long_message();
  for (auto _ : state) benchmark::DoNotOptimize(log::redact(message));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}

BENCHMARK(BM_LogShortLine)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_LogShortLineWithoutItsFile)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_LogLongLine)->ThreadRange(1, 8)->UseRealTime();
BENCHMARK(BM_RedactShort);
BENCHMARK(BM_RedactLong);

// --- One long page line --------------------------------------------------------------------------

// A signed-in session's two tokens, held by the program; neither has the shape of a token the masking
// knows by itself, so only holding them masks them.
constexpr std::string_view kAccess = "sess.7f3a9c0d.access.plum-harbor.2291.b8e4";
constexpr std::string_view kRefresh = "sess.7f3a9c0d.refresh.lantern-fig.4410.c1d9";

void hold_the_session() {
  static const bool held = [] {
    log::mask_held_secret(kAccess);
    log::mask_held_secret(kRefresh);
    return true;
  }();
  (void)held;
}

enum class Kind { words, held };

const char* name_of(Kind kind) {
  return kind == Kind::words ? "words" : "held";
}

// `megabytes` MB of ordinary words, or of the held tokens between spaces.
const std::string& line_of(Kind kind, int megabytes) {
  static std::map<std::pair<Kind, int>, std::string> made;
  auto found = made.find({kind, megabytes});
  if (found != made.end()) return found->second;
  const std::size_t bytes = static_cast<std::size_t>(megabytes) << 20;
  const std::string words[] = {"loaded ",   "42 ",   "deals ", "for ", "the ",
                               "pipeline ", "view ", "in ",    "118 ", "ms; "};
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    if (kind == Kind::words) {
      text += words[i % std::size(words)];
    } else {
      text += i % 2 == 0 ? kAccess : kRefresh;
      text += ' ';
    }
  }
  text.resize(bytes);
  return made.emplace(std::pair{kind, megabytes}, std::move(text)).first->second;
}

// What a pass over the text costs at the least: one copy of it into a string reserved once, and a
// search of it for one byte.
std::size_t copy_and_scan(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  out.append(text);
  std::size_t found = 0;
  for (const char* at = out.data();
       (at = static_cast<const char*>(std::memchr(at, '@', out.data() + out.size() - at))); ++at)
    ++found;
  return found + out.size();
}

template <class Call>
void run_once_then_warm(benchmark::State& state, const std::string& text, Call call) {
  hold_the_session();
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(call(text));
  state.counters["first_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (auto _ : state) benchmark::DoNotOptimize(call(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void CopyScan(benchmark::State& state, Kind kind, int megabytes) {
  run_once_then_warm(state, line_of(kind, megabytes), copy_and_scan);
}
void Redact(benchmark::State& state, Kind kind, int megabytes) {
  run_once_then_warm(state, line_of(kind, megabytes), [](const std::string& t) { return log::redact(t); });
}
void PrepareLine(benchmark::State& state, Kind kind, int megabytes) {
  run_once_then_warm(state, line_of(kind, megabytes), [](const std::string& t) {
    return log::prepare_line(0, log::Level::Warn, log::Category::Renderer, t);
  });
}

std::string run_name(const char* function, Kind kind, int megabytes) {
  return fmt::format("{}/{}/{}MB", function, name_of(kind), megabytes);
}

void register_long_lines() {
  for (Kind kind : {Kind::words, Kind::held}) {
    for (int megabytes : {1, 10}) {
      benchmark::RegisterBenchmark(run_name("CopyScan", kind, megabytes).c_str(), CopyScan, kind, megabytes)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(run_name("Redact", kind, megabytes).c_str(), Redact, kind, megabytes)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(run_name("PrepareLine", kind, megabytes).c_str(), PrepareLine, kind,
                                   megabytes)
          ->Unit(benchmark::kMicrosecond);
    }
  }
}

void summary(std::ostream& out, bench::RunSeconds& seconds) {
  const auto of = [&](const char* function, Kind kind, int megabytes) {
    return seconds[run_name(function, kind, megabytes)];
  };
  for (Kind kind : {Kind::words, Kind::held}) {
    const double copy1 = of("CopyScan", kind, 1), copy10 = of("CopyScan", kind, 10);
    const double redact1 = of("Redact", kind, 1), redact10 = of("Redact", kind, 10);
    const double prepare1 = of("PrepareLine", kind, 1), prepare10 = of("PrepareLine", kind, 10);
    if (copy1 > 0 && redact1 > 0)
      out << fmt::format("{:5} 1 MB: masking / copy and scan = {:.1f}x\n", name_of(kind), redact1 / copy1);
    if (copy10 > 0 && redact10 > 0)
      out << fmt::format("{:5} 10 MB: masking / copy and scan = {:.1f}x\n", name_of(kind), redact10 / copy10);
    if (redact1 > 0 && redact10 > 0)
      out << fmt::format("{:5} masking 10 MB / 1 MB = {:.2f}x (linear: about 10; copy and scan {:.2f}x)\n",
                         name_of(kind), redact10 / redact1, copy1 > 0 ? copy10 / copy1 : 0.0);
    if (prepare1 > 0 && prepare10 > 0)
      out << fmt::format(
          "{:5} line written, 10 MB / 1 MB = {:.2f}x; 1 MB line / 1 MB copy and scan = {:.4f}x\n",
          name_of(kind), prepare10 / prepare1, copy1 > 0 ? prepare1 / copy1 : 0.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_long_lines();
  bench::RatioReporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
