// Dispatch of a sync command (argument reading included) and the full round trip of an async
// command through the worker pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "shell/command_table.hpp"

namespace {

using namespace vantrel;

// The parameters stand in the order of the names given at registration. The payload used below
// yields the title, then `true` for a body that is present, then `true` for sticky; an absent
// sticky counts as `false`.
Json banner(std::string title, std::optional<std::string> body, std::optional<bool> sticky, shell::App&) {
  return Json::array({title, body.has_value(), sticky.value_or(false)});
}

// `m` guards `done`. The flag keeps a reply that arrives before the wait begins from being missed.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

template <class Run>
void with_latencies(benchmark::State& state, Run run) {
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    run();
    // The clock is read before the sample is stored, so growth of the list never falls inside a
    // sample.
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // The indexes need sorted samples and at least one of them. With 1,000 samples they are 500 and
  // 990; with one, both are 0.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["calls_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void SyncDispatch(benchmark::State& state) {
  shell::App app;
  shell::CommandTable table;
  table.sync("show_notification_banner", banner, {"title", "body", "sticky", "app"});
  with_latencies(state, [&] {
    shell::Invocation inv;
    inv.name = "show_notification_banner";
    inv.payload = std::string(R"({"title":"Payment received","body":"Deal 4411","sticky":true})");
    inv.reply = shell::Reply([](bool, std::string json) { benchmark::DoNotOptimize(json); });
    table.dispatch(app, std::move(inv));
  });
}
BENCHMARK(SyncDispatch);

void AsyncRoundTrip(benchmark::State& state) {
  shell::App app;
  shell::CommandTable table;
  table.async("show_notification_banner", banner, {"title", "body", "sticky", "app"});
  with_latencies(state, [&] {
    Waiter w;
    shell::Invocation inv;
    inv.name = "show_notification_banner";
    inv.payload = std::string(R"({"title":"Payment received","body":"Deal 4411","sticky":true})");
    // The reply refers to `w` on the caller's stack, so the caller must not leave before it has
    // run. Notifying under the lock means the caller can't see `done` and destroy `w` while the
    // notification is still under way.
    inv.reply = shell::Reply([&w](bool, std::string) {
      std::lock_guard lock(w.m);
      w.done = true;
      w.cv.notify_one();
    });
    table.dispatch(app, std::move(inv));
    std::unique_lock lock(w.m);
    w.cv.wait(lock, [&] { return w.done; });
  });
}
BENCHMARK(AsyncRoundTrip);

}  // namespace

BENCHMARK_MAIN();
