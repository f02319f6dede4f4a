// Free JSON answers of 32 MB read and written back with sorted keys, as a command that relays them
// does, against the scanner's own DOM parse of the same text in the same run; today's path (a Json of
// separately allocated nodes) beside them. Three answers: rows as a board page sends them, text heavy
// with escapes, and the rows with one integer wider than 64 bits among them.
//
// Warm iterations: every reader's buffers have been touched by an earlier run. The first read on a
// fresh thread, whose memory is touched for the first time, is reported apart, with the bytes it
// touches afresh per byte of answer (measured in a child process, from its resident size before the
// read to its high-water mark after it, so a 2 MiB page counts as the bytes it holds).
//
//   build/json_document_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "core/padded_buffer.hpp"

namespace {

constexpr std::size_t kAnswerBytes = std::size_t{32} << 20;

// Rows as the platform sends a board page: keys in no particular order, nested cells, numbers of every
// kind, an escape or a non-ASCII letter now and then. With `wide`, the middle row's id is an integer of
// 25 digits, which no 64-bit integer holds.
std::string rows(bool wide) {
  std::string s = R"({"pagination":{"total":0,"next":null},"data":[)";
  s.reserve(kAnswerBytes + 4096);
  const int middle = 60000;
  for (int i = 0; s.size() < kAnswerBytes; ++i) {
    if (i) s += ',';
    const std::string id = wide && i == middle ? "1234567890123456789012345" : std::to_string(100000 + i);
    s += fmt::format(
        R"({{"id":{},"status":"{}","owner":"agent {}","amount":{}.{:02},"archived":{},"tags":["hot","renewal"],)"
        R"("cells":{{"crm:lead.name":"Merchant {} \"Café\" LLC","crm:lead.phone":"+1 555 {:04}","score":{},)"
        R"("crm:lead.notes":"line one\nline two — {}","balance":-{}.5,"ratio":{}e-3}},)"
        R"("created_at":"2026-01-{:02}T00:00:00Z","meta":{{"v":{},"by":"sync","flags":[1,2,3]}}}})",
        id, i % 3 ? "active" : "closed", i % 37, i * 13, i % 100, i % 5 == 0 ? "true" : "false", i, i % 10000,
        i % 97, i, i * 7, i % 997, 1 + i % 28, i);
  }
  s += "]}";
  return s;
}

// Notes and messages as a mail or activity feed sends them: most strings hold several escapes of every
// kind (quotes, new lines, slashes, \u escapes of accented letters and of characters outside the basic
// plane).
std::string escapes() {
  static const char* const bodies[] = {
      R"(Hi \"Ann\",\n\nthe renewal for Caf\u00e9 Ros\u00e9 is \/approved\/.\r\n\tThanks!\n)",
      R"(C:\\deals\\2026\\q1 \u2014 see \"terms\" \ud83d\ude00 \u00a7 4.2\nline\tcell\tcell)",
      R"(\u041f\u0440\u0438\u0432\u0435\u0442 \"\u043c\u0438\u0440\" \/ \u4f60\u597d\n\u00fc\u00f6\u00e4\b\f)",
      R"(<a href=\"https:\/\/crm.example\/deals\/7\">open<\/a>\n\"quoted\" and \\backslash\\)",
  };
  std::string s = R"({"data":[)";
  s.reserve(kAnswerBytes + 4096);
  for (int i = 0; s.size() < kAnswerBytes; ++i) {
    if (i) s += ',';
    s += fmt::format(R"({{"subject":"Re: \"{}\"","body":"{}","from":"agent\/{}","id":{},"snippet":"{}"}})", i,
                     bodies[i % 4], i % 37, i, bodies[(i + 1) % 4]);
  }
  s += "]}";
  return s;
}

enum Text { kRows, kEscapes, kWide };

// The answer with the scanner's padding reserved after it, as a received body has.
const std::string& text_of(Text which) {
  static std::map<Text, std::string> made;
  auto it = made.find(which);
  if (it == made.end()) {
    std::string s = which == kEscapes ? escapes() : rows(which == kWide);
    s.reserve(s.size() + simdjson::SIMDJSON_PADDING);
    it = made.emplace(which, std::move(s)).first;
  }
  return it->second;
}

void ScannerDomParse(benchmark::State& state, Text which) {
  const std::string& text = text_of(which);
  simdjson::dom::parser parser;
  benchmark::DoNotOptimize(parser.parse(text));
  for (auto _ : state) {
    auto doc = parser.parse(text);
    if (doc.error()) state.SkipWithError("the scanner refused the answer");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The answer as the relay holds it when it reads it: received into a padded buffer that the document
// keeps without a copy. The buffer is filled with the timing paused, as the scanner's text is ready
// before its parse.
vantrel::PaddedBuffer received(benchmark::State& state, const std::string& text) {
  state.PauseTiming();
  vantrel::PaddedBuffer body(text);
  state.ResumeTiming();
  return body;
}

void DocumentReadWriteSorted(benchmark::State& state, Text which) {
  const std::string& text = text_of(which);
  // The written text goes into a buffer that has been written before, as the reader's own buffers do
  // (the first document is let go before the loop, so that its buffers are the thread's spares).
  std::string out;
  if (auto first = vantrel::json::Document::parse(text)) {
    out = first->write();
  } else {
    state.SkipWithError("the document refused the answer");
    return;
  }
  for (auto _ : state) {
    auto doc = vantrel::json::Document::parse_padded(received(state, text));
    if (!doc) state.SkipWithError("the document refused the answer");
    out.clear();
    doc->append_to(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DocumentRead(benchmark::State& state, Text which) {
  const std::string& text = text_of(which);
  benchmark::DoNotOptimize(vantrel::json::Document::parse(text));
  for (auto _ : state) {
    auto doc = vantrel::json::Document::parse_padded(received(state, text));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void DocumentWriteSorted(benchmark::State& state, Text which) {
  auto doc = vantrel::json::Document::parse(text_of(which));
  std::string out = doc->write();
  for (auto _ : state) {
    out.clear();
    doc->append_to(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_of(which).size()));
}

// The sorted write in pieces through a window, as the runner writes an answer to its output: a long
// array is shared out between threads there.
void DocumentWriteInPieces(benchmark::State& state, Text which) {
  auto doc = vantrel::json::Document::parse(text_of(which));
  std::string window;
  std::size_t written = 0;
  const auto flush = [&](std::string_view piece) { written += piece.size(); };
  doc->write_in_pieces(window, 512 * 1024, flush);
  for (auto _ : state) {
    doc->write_in_pieces(window, 512 * 1024, flush);
  }
  benchmark::DoNotOptimize(written);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_of(which).size()));
}

// The first read and write on a thread that has read nothing yet: its reader's buffers (the copy of
// the text, its token positions) are touched for the first time.
void DocumentFirstTouch(benchmark::State& state, Text which) {
  const std::string& text = text_of(which);
  for (auto _ : state) {
    std::thread([&] {
      auto doc = vantrel::json::Document::parse(text);
      std::string out = doc->write();
      benchmark::DoNotOptimize(out);
    }).join();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void JsonValueReadWrite(benchmark::State& state, Text which) {
  const std::string& text = text_of(which);
  for (auto _ : state) {
    auto value = vantrel::json::parse(text);
    std::string out = vantrel::json::write(*value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The bytes a relay's read and write touch afresh, per byte of answer: in a child process that has
// read nothing, from its resident size before the read to its high-water mark after the document is
// read and written out in pieces through a small window, as the runner writes an answer.
double fresh_bytes_per_byte(Text which) {
  const std::string& text = text_of(which);
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = vantrel::bench::status_kib("VmRSS:");
    double per_byte = 0;
    if (auto doc = vantrel::json::Document::parse(text)) {
      std::string window;
      std::size_t written = 0;
      doc->write_in_pieces(window, 64 * 1024, [&](std::string_view piece) { written += piece.size(); });
      benchmark::DoNotOptimize(written);
      per_byte = static_cast<double>(vantrel::bench::status_kib("VmHWM:") - before) * 1024 /
                 static_cast<double>(text.size());
    }
    (void)!::write(pipe_ends[1], &per_byte, sizeof per_byte);
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  double per_byte = 0;
  if (::read(pipe_ends[0], &per_byte, sizeof per_byte) != sizeof per_byte) per_byte = 0;
  ::close(pipe_ends[0]);
  ::waitpid(pid, nullptr, 0);
  return per_byte;
}

const char* name_of(Text which) {
  return which == kRows ? "rows" : which == kEscapes ? "escapes" : "wide";
}

void register_benchmarks() {
  for (Text which : {kRows, kEscapes, kWide}) {
    const std::string suffix = std::string("/") + name_of(which);
    // The scanner's DOM refuses an integer wider than 64 bits: the wide rows are measured against the
    // same rows without it.
    if (which != kWide) {
      benchmark::RegisterBenchmark(("ScannerDomParse" + suffix).c_str(), ScannerDomParse, which)
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->Iterations(20);
    }
    benchmark::RegisterBenchmark(("DocumentReadWriteSorted" + suffix).c_str(), DocumentReadWriteSorted, which)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->Iterations(20);
    benchmark::RegisterBenchmark(("DocumentRead" + suffix).c_str(), DocumentRead, which)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->Iterations(8);
    benchmark::RegisterBenchmark(("DocumentWriteSorted" + suffix).c_str(), DocumentWriteSorted, which)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->Iterations(8);
    benchmark::RegisterBenchmark(("DocumentWriteInPieces" + suffix).c_str(), DocumentWriteInPieces, which)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Iterations(8);
    benchmark::RegisterBenchmark(("DocumentFirstTouch" + suffix).c_str(), DocumentFirstTouch, which)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(4);
    if (which != kWide) {
      benchmark::RegisterBenchmark(("JsonValueReadWrite" + suffix).c_str(), JsonValueReadWrite, which)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(2);
    }
  }
}

// The runs are named "Function/text"; the reporter keeps them by their whole name.
double seconds_of(vantrel::bench::RunSeconds& seconds, const std::string& function, Text which) {
  return seconds[function + "/" + name_of(which)];
}

// Measured before any benchmark runs: the children of a process whose buffers are already resident
// would touch little afresh.
std::map<Text, double> fresh_bytes;

void summary(std::ostream& out, vantrel::bench::RunSeconds& seconds) {
  // Wall time, and the CPU time of the whole process, the helper threads' with the calling one's (what
  // counts on a loaded machine).
  for (const char* clock : {"", "cpu:"}) {
    const auto of = [&](const char* function, Text which) {
      return seconds_of(seconds, clock + std::string(function), which);
    };
    const char* label = *clock ? "cpu " : "wall";
    for (Text which : {kRows, kEscapes, kWide}) {
      const double parse = of("ScannerDomParse", which);
      const double document = of("DocumentReadWriteSorted", which);
      if (parse == 0 || document == 0) continue;
      out << fmt::format("{} {:8} read + sorted write / scanner DOM parse = {:.2f}x (goal <= 3x)", label,
                         name_of(which), document / parse);
      const double first = seconds_of(seconds, "DocumentFirstTouch", which);
      if (first > 0 && !*clock) out << fmt::format("; first touch on a fresh thread {:.2f}x", first / parse);
      out << "\n";
    }
    const double rows_time = of("DocumentReadWriteSorted", kRows);
    const double wide_time = of("DocumentReadWriteSorted", kWide);
    if (rows_time > 0 && wide_time > 0) {
      out << fmt::format(
          "{} rows with one 25-digit integer / the same rows without = {:.2f}x (goal <= 1.5x)\n", label,
          wide_time / rows_time);
    }
  }
  for (Text which : {kRows, kEscapes, kWide}) {
    out << fmt::format(
        "{:8} fresh memory of a first read and write: {:.2f} bytes per answer byte (goal <= 2)\n",
        name_of(which), fresh_bytes[which]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  register_benchmarks();
  for (Text which : {kRows, kEscapes, kWide}) fresh_bytes[which] = fresh_bytes_per_byte(which);
  vantrel::bench::RatioReporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
