#include "shell/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

// Waits, with a deadline no loaded machine reaches, until `done` holds; the pool's own state is the
// event, read again each time the thread gets the processor back.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A gate that tasks wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  size_t waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    opened_cv.notify_all();
    opened_cv.wait(lock, [&] { return opened; });
  }
  bool all_waiting(size_t n) {
    std::unique_lock lock(mutex);
    return opened_cv.wait_for(lock, 60s, [&] { return waiting >= n; });
  }
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_cv.notify_all();
  }
};

// No task waits behind a busy one: a burst far beyond the core threads runs all at once.
TEST(WorkerPool, ABurstRunsAllAtOnceAndTheExtraThreadsLeave) {
  WorkerPool pool(2, 50ms);
  Gate gate;
  constexpr size_t kBurst = 64;
  for (size_t i = 0; i < kBurst; ++i) pool.submit([&] { gate.wait(); });
  ASSERT_TRUE(gate.all_waiting(kBurst));
  EXPECT_GE(pool.workers(), kBurst);
  gate.open();
  pool.drain();
  EXPECT_TRUE(eventually([&] { return pool.workers() == 2; })) << pool.workers() << " threads stayed";
}

// Bursts that come within the idle time run on the threads the first one started: a second burst of
// the same size starts no thread and frees no stack.
TEST(WorkerPool, ALaterBurstRunsOnTheThreadsOfTheFirst) {
  WorkerPool pool(2, 30s, 0us);
  constexpr size_t kBurst = 48;
  std::mutex mutex;  // guards `seen`
  const auto burst = [&] {
    Gate gate;
    std::set<std::thread::id> seen;
    for (size_t i = 0; i < kBurst; ++i) {
      pool.submit([&] {
        {
          std::lock_guard lock(mutex);
          seen.insert(std::this_thread::get_id());
        }
        gate.wait();
      });
    }
    EXPECT_TRUE(gate.all_waiting(kBurst));
    gate.open();
    pool.drain();
    return seen;
  };
  const std::set<std::thread::id> first = burst();
  ASSERT_EQ(first.size(), kBurst);
  const size_t workers = pool.workers();
  ASSERT_TRUE(eventually([&] { return pool.parked() == workers; }));
  for (const std::thread::id& id : burst()) EXPECT_TRUE(first.contains(id)) << "a new thread ran a task";
  EXPECT_EQ(pool.workers(), workers);
}

// The most recently parked worker takes the next task; a spin that ends parks every worker.
TEST(WorkerPool, TheMostRecentlyParkedWorkerWakesFirst) {
  WorkerPool pool(3, 30s, 0us);
  ASSERT_TRUE(eventually([&] { return pool.parked() == 3; }));
  std::mutex mutex;
  std::vector<std::thread::id> ran_on(3);
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < 3; ++i) gates.push_back(std::make_unique<Gate>());
  for (int i = 0; i < 3; ++i) {
    pool.submit([&, i] {
      {
        std::lock_guard lock(mutex);
        ran_on[i] = std::this_thread::get_id();
      }
      gates[i]->wait();
    });
  }
  for (auto& gate : gates) ASSERT_TRUE(gate->all_waiting(1));
  // Each finishes and parks in turn: the order of parking is known.
  for (int i = 0; i < 3; ++i) {
    gates[i]->open();
    ASSERT_TRUE(eventually([&] { return pool.parked() == static_cast<size_t>(i + 1); }));
  }
  std::thread::id last_parked;
  {
    std::lock_guard lock(mutex);
    last_parked = ran_on[2];
  }
  std::promise<std::thread::id> next;
  pool.submit([&] { next.set_value(std::this_thread::get_id()); });
  EXPECT_EQ(next.get_future().get(), last_parked);
}

// A worker spins only briefly after a task: an idle pool ends with every thread asleep.
TEST(WorkerPool, AfterTheBoundedSpinEveryWorkerSleeps) {
  WorkerPool pool(4, 30s, 300us);
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 8; ++i) pool.submit([] {});
    pool.drain();
  }
  EXPECT_TRUE(eventually([&] { return pool.parked() == pool.workers(); }))
      << pool.parked() << " of " << pool.workers() << " asleep";
}

// Told when every task is done without a thread of its own waiting: at once when none runs, else by
// the worker that finishes the last one.
TEST(WorkerPool, SaysWhenIdleWithoutAWaitingThread) {
  WorkerPool pool(2);
  std::thread::id told_on;
  pool.when_idle([&] { told_on = std::this_thread::get_id(); });
  EXPECT_EQ(told_on, std::this_thread::get_id());

  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i)
    pool.submit([&] {
      gate.wait();
      ++finished;
    });
  ASSERT_TRUE(gate.all_waiting(3));
  std::promise<int> told;
  pool.when_idle([&] { told.set_value(finished.load()); });
  gate.open();
  EXPECT_EQ(told.get_future().get(), 3);
}

}  // namespace
}  // namespace vantrel::shell
