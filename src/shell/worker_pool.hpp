#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace vantrel::shell {

// Runs command tasks off the main thread. A task may wait a long time (a stream, a five-minute
// request, a listener), so a task never queues behind busy workers: when none is idle, another
// thread is started. Threads beyond the core set leave after a while without work.
//
// The hand-off is built for short commands that follow one another: a worker that finished a task
// stays awake for a short, bounded spin before it parks, and a task wakes the most recently parked
// worker (its stack and caches are the warmest). An idle pool parks every thread and uses no CPU.
class WorkerPool {
 public:
  static constexpr std::chrono::microseconds kDefaultSpin{300};

  // Throws std::system_error, as std::thread does, when a core thread cannot be started (a process
  // limit); no thread of the pool is left running then.
  explicit WorkerPool(size_t core_threads = 4, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30),
                      std::chrono::microseconds spin = kDefaultSpin);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // When no worker is free and no other thread can be started, the task waits for a busy worker.
  void submit(std::function<void()> task);
  // Waits until every task submitted so far has finished.
  void drain();
  // Calls `done` once every task submitted so far has finished, without waiting and without a thread of
  // its own: at once on this thread when none is running, else on the worker that finishes the last.
  void when_idle(std::function<void()> done);
  // The threads this pool has now: the core ones and the extra ones that have not left.
  size_t workers() const;
  // The threads asleep now, waiting to be woken for a task (not those busy or spinning).
  size_t parked() const;
  // The same over every pool of the process: the number of threads that may send a request at once.
  static size_t workers_in_process();

 private:
  // A parked worker waits on its own condition, so the pool chooses which one wakes.
  struct Parked {
    std::condition_variable wake;
    bool woken = false;
  };
  void work(bool core);
  // The failure of the thread's start, if it did not start.
  std::optional<std::system_error> start_worker(bool core);
  void stop();
  void leave();

  // Guards everything below but `queued_` and `stopping_flag_`, which spinning workers read without it.
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::condition_variable exited_;
  std::deque<std::function<void()>> queue_;
  // Parked workers, the most recently parked last.
  std::vector<Parked*> parked_;
  std::vector<std::thread> threads_;
  // Waiting for the pool to be idle (when_idle).
  std::vector<std::function<void()>> when_idle_;
  size_t live_ = 0;
  // Workers spinning, and workers woken or started that have not yet looked at the queue: each takes
  // one task, so a task beyond them wakes another worker or starts one.
  size_t spinning_ = 0;
  size_t coming_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::atomic<size_t> queued_{0};
  std::atomic<bool> stopping_flag_{false};
  std::chrono::milliseconds idle_timeout_;
  std::chrono::microseconds spin_;
};

}  // namespace vantrel::shell
