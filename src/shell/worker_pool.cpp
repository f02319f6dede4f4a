#include "shell/worker_pool.hpp"

namespace vantrel::shell {

WorkerPool::WorkerPool(size_t core_threads, std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < core_threads; ++i) {
    ++live_;
    threads_.emplace_back([this] { work(true); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
  // Extra threads that left on their own were detached; wait until the last is out.
  std::unique_lock lock(mutex_);
  exited_.wait(lock, [this] { return live_ == 0; });
}

void WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  ++running_;
  if (idle_count_ < queue_.size()) {
    ++live_;
    threads_.emplace_back([this] { work(false); });
  }
  lock.unlock();
  wake_.notify_one();
}

void WorkerPool::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::work(bool core) {
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_count_;
    const bool woke = core ? (wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); }), true)
                           : wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    --idle_count_;
    if (stopping_ && queue_.empty()) {
      --live_;
      exited_.notify_all();
      return;
    }
    if (!woke) {
      // An extra thread that found nothing to do leaves; its std::thread is detached so the
      // list does not grow without bound.
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->get_id() == std::this_thread::get_id()) {
          it->detach();
          threads_.erase(it);
          break;
        }
      }
      --live_;
      exited_.notify_all();
      return;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    lock.lock();
    if (--running_ == 0) idle_.notify_all();
  }
}

}  // namespace vantrel::shell
