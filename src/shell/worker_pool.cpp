#include "shell/worker_pool.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "shell/log.hpp"

namespace vantrel::shell {

namespace {
std::atomic<size_t> process_workers{0};
}  // namespace

WorkerPool::WorkerPool(size_t core_threads, std::chrono::milliseconds idle_timeout, std::chrono::microseconds spin)
    : idle_timeout_(idle_timeout), spin_(spin) {
  {
    std::lock_guard lock(mutex_);
    live_ = core_threads;
    coming_ = core_threads;
  }
  process_workers += core_threads;
  for (size_t i = 0; i < core_threads; ++i) {
    auto failed = start_worker(true);
    if (!failed) continue;
    // The threads that were to come will not: the pool stops what it started, then fails as a thread
    // that could not start does.
    const size_t missing = core_threads - i;
    {
      std::lock_guard lock(mutex_);
      live_ -= missing;
      coming_ -= missing;
    }
    process_workers -= missing;
    stop();
    throw std::move(*failed);
  }
}

WorkerPool::~WorkerPool() {
  stop();
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stopping_flag_ = true;
    for (Parked* parked : parked_) parked->wake.notify_one();
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
  // Extra threads that left on their own were detached; wait until the last is out.
  std::unique_lock lock(mutex_);
  exited_.wait(lock, [this] { return live_ == 0; });
}

size_t WorkerPool::workers() const {
  std::lock_guard lock(mutex_);
  return live_;
}

size_t WorkerPool::parked() const {
  std::lock_guard lock(mutex_);
  return parked_.size();
}

size_t WorkerPool::workers_in_process() {
  return process_workers.load(std::memory_order_relaxed);
}

// Called without the lock: a burst that needs many threads starts them side by side, not one at a
// time behind the pool's lock. The caller has already counted the thread in `live_` and `coming_`.
std::optional<std::system_error> WorkerPool::start_worker(bool core) {
  try {
    std::thread thread([this, core] { work(core); });
    std::lock_guard lock(mutex_);
    threads_.push_back(std::move(thread));
    return std::nullopt;
  } catch (const std::system_error& e) {
    return e;
  }
}

void WorkerPool::submit(std::function<void()> task) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    queued_.fetch_add(1, std::memory_order_release);
    ++running_;
    // Spinning workers and those already on their way take one task each; beyond them, the most
    // recently parked worker wakes, and when none is parked a new one starts.
    if (queue_.size() > spinning_ + coming_) {
      ++coming_;
      if (!parked_.empty()) {
        Parked* parked = parked_.back();
        parked_.pop_back();
        parked->woken = true;
        // Under the lock: once it is released, the woken worker may run, finish and be gone.
        parked->wake.notify_one();
      } else {
        ++live_;
        start = true;
      }
    }
  }
  if (!start) return;
  process_workers.fetch_add(1, std::memory_order_relaxed);
  if (auto failed = start_worker(false)) {
    // The task stays queued: the core workers never leave, and the next one free takes it.
    {
      std::lock_guard lock(mutex_);
      --live_;
      --coming_;
    }
    process_workers.fetch_sub(1, std::memory_order_relaxed);
    log::warn(fmt::format("a command waits for a busy worker: no other thread could be started: {}",
                          failed->code().message()));
  }
}

void WorkerPool::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::when_idle(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    if (running_ > 0) {
      when_idle_.push_back(std::move(done));
      return;
    }
  }
  done();
}

void WorkerPool::leave() {
  --live_;
  process_workers.fetch_sub(1, std::memory_order_relaxed);
  exited_.notify_all();
}

void WorkerPool::work(bool core) {
  Parked self;
  std::unique_lock lock(mutex_);
  --coming_;
  bool spun = false;
  while (true) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
      lock.unlock();
      task();
      task = nullptr;  // whatever the task held goes before the worker looks for more
      lock.lock();
      if (--running_ == 0) {
        idle_.notify_all();
        if (!when_idle_.empty()) {
          // Called without the lock: they may submit more work.
          auto waiting = std::exchange(when_idle_, {});
          lock.unlock();
          for (auto& done : waiting) done();
          lock.lock();
        }
      }
      spun = false;
      continue;
    }
    if (stopping_) {
      leave();
      return;
    }
    if (!spun && spin_.count() > 0) {
      // A short, bounded wait awake: a command that follows at once is taken without a sleep and a
      // wake-up in between. Only the atomics are read meanwhile; the lock is free for submit.
      ++spinning_;
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + spin_;
      while (queued_.load(std::memory_order_acquire) == 0 && !stopping_flag_.load(std::memory_order_relaxed) &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
      }
      lock.lock();
      --spinning_;
      spun = true;
      continue;
    }
    // Parked: a core worker until it is woken, an extra one for at most the idle time-out.
    self.woken = false;
    parked_.push_back(&self);
    const auto ready = [&] { return self.woken || stopping_; };
    const bool woke = core ? (self.wake.wait(lock, ready), true) : self.wake.wait_for(lock, idle_timeout_, ready);
    if (self.woken) {
      --coming_;
    } else {
      parked_.erase(std::find(parked_.begin(), parked_.end(), &self));
    }
    spun = false;
    if (!woke) {
      // An extra thread that found nothing to do leaves; its std::thread is detached so the list
      // does not grow without bound. Tasks queued meanwhile are counted for other workers.
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->get_id() == std::this_thread::get_id()) {
          it->detach();
          threads_.erase(it);
          break;
        }
      }
      leave();
      return;
    }
  }
}

}  // namespace vantrel::shell
