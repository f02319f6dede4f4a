#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::shell {

// Runs command tasks off the main thread. A task may wait a long time (a stream, a five-minute
// request, a listener), so a task never queues behind busy workers: when none is idle, another
// thread is started. Threads beyond the core set leave after a while without work.
class WorkerPool {
 public:
  explicit WorkerPool(size_t core_threads = 4, std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // Waits until every task submitted so far has finished.
  void drain();

 private:
  void work(bool core);

  // Guards the queue, the counters and the thread list.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::condition_variable exited_;
  size_t live_ = 0;
  size_t idle_count_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::chrono::milliseconds idle_timeout_;
};

}  // namespace vantrel::shell
