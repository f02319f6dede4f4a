// Two commands over answers whose length grows with the workspace, against the relay of the same
// bytes in the same run, over loopback HTTP through the command dispatcher:
//   - `list_merchants {"page":1,"pageSize":100}` (and a search's second page) over a rows answer of
//     9,736 merchants with 60 filled cells each, the merchants benchmark's layout, about 20 MB;
//   - `run_report_view {"viewId":7}` over a report run of 64,808 rows of 14 columns, about 20 MB.
// The relay is a command that hands the same answer on whole, read and written back with sorted keys
// (`app_due_definition_rows` and `app_portfolio_health`, served the same bytes); the rows' bytes handed
// on unread (`app_definition_rows`) are timed beside them for scale.
//
// Warm iterations: every buffer has been touched by an earlier run. The first run of each command is
// reported apart: in a process of its own that has run nothing yet, against this process's server,
// with its time and the memory it touched afresh per answer byte (from its resident size before the
// call to its high-water mark after it, so a 2 MiB page counts as the bytes it holds).
//
//   build/workspace_lists_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "features/boards/commands.hpp"
#include "features/merchants/commands.hpp"
#include "features/reports/commands.hpp"
#include "core/json/text_source.hpp"
#include "shell/command_table.hpp"
#include "shell/invocation.hpp"

extern char** environ;

namespace {

namespace shell = vantrel::shell;
namespace support = vantrel::testing;

constexpr int kMerchants = 9'736;
constexpr int kReportRows = 64'808;

// The workspace's pages: the merchants page with a column for each source.
std::string definitions() {
  std::string columns;
  for (int i = 0; i < 60; ++i) {
    if (i) columns += ",";
    columns += fmt::format(
        R"({{"id":"col_{}","label":"","kind":"text","source":"crm:counterparty.{}","position":{},)"
        R"("defaultEnabled":true,"priority":0,"minWidth":0,"alignEnd":false}})",
        i, vantrel::bench::kMerchantSources[i], i);
  }
  return R"({"data":[{"id":"d","key":"merchants","name":"Merchants","icon":"","object":"","pack":"",)"
         R"("templateKey":"","tagsEnabled":false,"position":0,"columns":[)" +
         columns + R"(],"statuses":[],"views":[]}]})";
}

const std::string& merchant_rows() {
  static const std::string body = vantrel::bench::rows_answer(kMerchants, [](int r) {
    std::string row = R"({"id":"m-)" + std::to_string(r) + R"(","cells":{)";
    for (int i = 0; i < 60; ++i) {
      if (i) row += ',';
      row += fmt::format(R"("col_{}":")", i);
      if (i >= 51) {
        row += fmt::format("${}.50", 600 + (r + i) % 200);
      } else {
        row += fmt::format("{} of merchant {}", vantrel::bench::kMerchantSources[i], r);
      }
      row += '"';
    }
    return row + "}}";
  });
  return body;
}

const std::string& report_run() {
  static const std::string body = [] {
    static const char* const sources[] = {"deals", "leads", "offers", "submissions"};
    std::string rows;
    rows.reserve(size_t{21} << 20);
    for (int r = 0; r < kReportRows; ++r) {
      if (r) rows += ',';
      rows += fmt::format(
          R"({{"month":"2026-{:02}","source":"{}","agent":"Agent {} of the merchant funding desk, east region","state":"{}","deals":{},)"
          R"("funded":{}.{:02},"average":{}.5,"factor":1.{},"term_days":{},"paid":{},"balance":{}.25,)"
          R"("renewals":{},"lender":"Lender {} Capital Funding Partners LLC of New York","closed":{}}})",
          1 + r % 12, sources[r % 4], r % 97, r % 2 ? "NY" : "TX", r % 300, r * 37 % 1000000, r % 100,
          r % 50000, 10 + r % 40, 60 + r % 300, r % 5 ? "true" : "false", r * 11 % 900000, r % 9, r % 41,
          r % 3 ? "null" : "\"2026-01-05\"");
    }
    return R"({"data":{"view":{"id":7,"name":"Funded by month","description":"","definition":{"source":"deals",)"
           R"("measures":[{"field":"funded","agg":"sum"}]},"visibility":"tenant","is_system":false,)"
           R"("owner_user_id":3,"updated_at":"2026-01-05T10:00:00Z"},"result":{"columns":["month","source",)"
           R"("agent","state","deals","funded","average","factor","term_days","paid","balance","renewals",)"
           R"("lender","closed"],"rows":[)" +
           rows + R"(],"truncated":false}}})";
  }();
  return body;
}

void serve(support::FakePlatform& fake) {
  fake.on("GET", "/v1/definitions").reply(200, definitions());
  fake.on("GET", "/v1/definitions/merchants/rows").reply(200, merchant_rows());
  fake.on("GET", "/v1/definitions/merchants/rows/due").reply(200, merchant_rows());
  fake.on("POST", "/v1/reports/views/7/run").reply(200, report_run());
  fake.on("GET", "/v1/portfolio/health").reply(200, report_run());
}

support::SignedInApp& env() {
  return vantrel::bench::signed_in_app(serve);
}

shell::CommandTable& table() {
  return vantrel::bench::commands<vantrel::features::boards::register_commands,
                                  vantrel::features::merchants::register_commands,
                                  vantrel::features::reports::register_commands>();
}

struct Call {
  const char* label;
  const char* command;
  const char* payload;
  const std::string& (*answer)();
};

const Call kCalls[] = {
    {"merchants relayed", "app_due_definition_rows", R"({"key":"merchants"})", merchant_rows},
    {"merchants handed on unread", "app_definition_rows", R"({"key":"merchants"})", merchant_rows},
    {"list_merchants", "list_merchants", R"({"page":1,"pageSize":100})", merchant_rows},
    {"list_merchants searched", "list_merchants", R"({"page":2,"pageSize":100,"search":"merchant 1"})",
     merchant_rows},
    {"report relayed", "app_portfolio_health", "{}", report_run},
    {"run_report_view", "run_report_view", R"({"viewId":7})", report_run},
};

// What reached the caller: the answer's bytes are counted, a text answer as the runner takes it,
// written in pieces through its window (no copy of the whole made for the count).
struct Taken {
  bool ok = false;
  std::size_t bytes = 0;
};

Taken call_command(shell::App& app, const Call& call) {
  auto promise = std::make_shared<std::promise<Taken>>();
  auto future = promise->get_future();
  shell::Invocation inv;
  inv.name = call.command;
  inv.payload = shell::Payload{std::string(call.payload)};
  inv.caller.label = "main";
  inv.reply = shell::Reply([promise](bool ok, std::string json) { promise->set_value({ok, json.size()}); },
                           [promise](std::string bytes) { promise->set_value({true, bytes.size()}); },
                           [promise](vantrel::json::TextSource text) {
                             std::size_t n = 0;
                             text.write_in_pieces([&n](std::string_view piece) { n += piece.size(); });
                             promise->set_value({true, n});
                           });
  if (!table().dispatch(app, std::move(inv))) return {};
  return future.get();
}

bool answered(const Taken& answer, const Call& call) {
  // A page of merchants is small; the relays and the report hand on about the whole answer.
  const bool whole = std::string_view(call.command) != "list_merchants";
  return answer.ok && (whole ? answer.bytes > call.answer().size() / 2 : answer.bytes > 1000);
}

void Warm(benchmark::State& state, const Call& call) {
  auto& app = env().app;
  for (auto _ : state) {
    const Taken answer = call_command(app, call);
    if (!answered(answer, call)) state.SkipWithError("the command failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * call.answer().size()));
}

// ---- first runs, each in a process of its own ------------------------------------------------------

struct FirstRun {
  double seconds = 0;
  double fresh_bytes = 0;
  bool ok = false;
};

// In the child: one call against the parent's server, its time and the memory it touched afresh.
int first_run_child(const Call& call, const char* platform) {
  support::SignedInApp child;
  child.sign_in("bench-access", "bench-refresh");
  ::setenv("TARNWICK_APP_API_URL", platform, 1);
  table();
  std::ofstream("/proc/self/clear_refs") << "5";
  const std::size_t before = vantrel::bench::status_kib("VmRSS:");
  const auto start = std::chrono::steady_clock::now();
  const Taken answer = call_command(child.app, call);
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  const std::size_t peak = vantrel::bench::status_kib("VmHWM:");
  fmt::print("{} {} {}\n", answered(answer, call) ? 1 : 0, spent.count(), (peak - before) * 1024.0);
  std::fflush(stdout);
  ::_exit(0);
}

FirstRun first_run(std::size_t index) {
  FirstRun out;
  int ends[2];
  if (::pipe(ends) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string which = "--first-run=" + std::to_string(index);
  const std::string platform = "--platform=" + env().fake.base_url();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(which.c_str()),
                  const_cast<char*>(platform.c_str()), nullptr};
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(ends[0]);
  if (started) ::waitpid(pid, nullptr, 0);
  int ok = 0;
  if (std::sscanf(text.c_str(), "%d %lf %lf", &ok, &out.seconds, &out.fresh_bytes) == 3) out.ok = ok == 1;
  return out;
}

std::vector<FirstRun> first_runs;

void summary(std::ostream& out, vantrel::bench::RunSeconds& seconds) {
  const auto of = [&](std::size_t i) { return seconds[std::string("Warm/") + kCalls[i].command + "/" + std::to_string(i)]; };
  const auto line = [&](std::size_t command, std::size_t relay) {
    const double a = of(command), b = of(relay);
    out << fmt::format("{} / {}, warm = {:.2f}x (goal <= 1.5x)", kCalls[command].label, kCalls[relay].label,
                       b > 0 ? a / b : 0.0);
    if (command < first_runs.size() && first_runs[command].ok && first_runs[relay].ok) {
      out << fmt::format("; first run {:.0f} ms against {:.0f} ms ({:.2f}x)", first_runs[command].seconds * 1e3,
                         first_runs[relay].seconds * 1e3, first_runs[command].seconds / first_runs[relay].seconds);
    }
    out << "\n";
  };
  line(2, 0);
  line(3, 0);
  line(5, 4);
  const double rows = of(1);
  if (rows > 0) out << fmt::format("list_merchants / merchants handed on unread, warm = {:.2f}x\n", of(2) / rows);
  for (std::size_t i = 0; i < first_runs.size(); ++i) {
    if (!first_runs[i].ok) {
      out << fmt::format("{:28} first run failed\n", kCalls[i].label);
      continue;
    }
    out << fmt::format("{:28} first run: fresh memory {:.2f} bytes per answer byte (goal <= 2), {:.1f} MiB of {:.1f} MiB\n",
                       kCalls[i].label, first_runs[i].fresh_bytes / static_cast<double>(kCalls[i].answer().size()),
                       first_runs[i].fresh_bytes / (1 << 20),
                       static_cast<double>(kCalls[i].answer().size()) / (1 << 20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string platform;
  long child = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--first-run=")) child = std::strtol(argv[i] + 12, nullptr, 10);
    if (arg.starts_with("--platform=")) platform = arg.substr(11);
  }
  if (child >= 0 && static_cast<std::size_t>(child) < std::size(kCalls)) {
    return first_run_child(kCalls[child], platform.c_str());
  }
  benchmark::Initialize(&argc, argv);
  env();
  for (std::size_t i = 0; i < std::size(kCalls); ++i) {
    benchmark::RegisterBenchmark(fmt::format("Warm/{}/{}", kCalls[i].command, i).c_str(), Warm, kCalls[i])
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
  }
  for (std::size_t i = 0; i < std::size(kCalls); ++i) first_runs.push_back(first_run(i));
  vantrel::bench::RatioReporter reporter(summary);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
