// Start-up of the desktop program under Xvfb: the time from the process's start to the first
// command call of the main page that gets its answer, and the program's resident memory once it
// has been idle for a while. Each run is a fresh process (the program starts once per process),
// forked from here so that its start can be timed from outside; the figures are printed as
// lines "name value unit", the median over the runs first.
//
//   build/startup_bench [runs]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/xvfb.hpp"
#include "context/asset_table.hpp"
#include "features/email_preview/service.hpp"
#include "features/registry.hpp"
#include "platform/linux/gtk_host.hpp"
#include "shell/run.hpp"

namespace {

using namespace vantrel;

constexpr std::chrono::seconds kIdle{3};

int64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// One start of the program, as vantrel_main does it; writes "first_answer_ns rss_kib" to `out`.
// With STARTUP_BENCH_TRACE set, each step's time since the process started goes to stderr.
void trace(const char* step, int64_t since) {
  if (std::getenv("STARTUP_BENCH_TRACE"))
    std::fprintf(stderr, "%-24s %8.1f ms\n", step, (monotonic_ns() - since) / 1e6);
}

int run_once(int out) {
  const int64_t begun = monotonic_ns();
  char folder[] = "/tmp/vantrel-startup-XXXXXX";
  if (!mkdtemp(folder)) return 2;
  const std::string root = folder;
  shell::DesktopOptions options;
  options.environment = [root](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return root;
    if (name == "XDG_DATA_HOME") return root + "/data";
    if (name == "XDG_STATE_HOME") return root + "/state";
    return std::nullopt;
  };
  auto host = platform::make_gtk_host();
  if (!host) return 3;
  trace("window host", begun);
  std::atomic<int64_t> first_answer{0};
  long rss = -1;
  {
    shell::Desktop desktop(**host, options);
    features::register_all_commands(desktop.commands());
    desktop.assemble();
    features::email_preview::attach(desktop);
    auto context = shell::build_context_on_own_thread(
        [] { return context::generate_context(context::embedded_assets()); });
    if (!context) return 4;
    trace("context", begun);
    if (!desktop.start(std::move(*context))) return 5;
    trace("main created, set up", begun);
    auto& h = **host;
    desktop.bridge()->set_answer_observer(
        [&](const std::string& window, const std::string&, bool, const std::string&) {
          int64_t none = 0;
          if (window != "main" || !first_answer.compare_exchange_strong(none, monotonic_ns())) return;
          trace("first answer", begun);
          testing::post_after(h, kIdle, [&] {
            rss = resident_kib();
            h.quit();
          });
        });
    testing::Watchdog watchdog(h, std::chrono::seconds(60));
    h.run();
  }
  std::filesystem::remove_all(root);
  const std::string line = std::to_string(first_answer.load()) + " " + std::to_string(rss) + "\n";
  return write(out, line.data(), line.size()) == ssize_t(line.size()) && first_answer.load() != 0 ? 0 : 6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return run_once(std::atoi(argv[2]));
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  auto& server = testing::Xvfb::instance();
  if (!server.running()) {
    std::fprintf(stderr, "startup_bench: %s\n", server.problem().c_str());
    return 1;
  }
  std::vector<double> first_ms, rss_mib;
  for (int i = 0; i < runs; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const int64_t started = monotonic_ns();
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl("/proc/self/exe", argv[0], "--once", fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[128] = {};
    const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    long long answered = 0;
    long rss = 0;
    if (n <= 0 || std::sscanf(buffer, "%lld %ld", &answered, &rss) != 2 || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "startup_bench: run %d failed (status %d)\n", i, status);
      return 1;
    }
    first_ms.push_back((answered - started) / 1e6);
    rss_mib.push_back(rss / 1024.0);
  }
  std::printf("first_answered_command_median %.1f ms\n", median(first_ms));
  std::printf("first_answered_command_min %.1f ms\n", *std::min_element(first_ms.begin(), first_ms.end()));
  std::printf("first_answered_command_max %.1f ms\n", *std::max_element(first_ms.begin(), first_ms.end()));
  std::printf("resident_memory_idle_median %.1f MiB\n", median(rss_mib));
  std::printf("runs %d\n", runs);
  return 0;
}
