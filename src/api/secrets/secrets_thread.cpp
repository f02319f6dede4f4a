// The one thread that runs every call of the credential store, and the waits for its answers.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "api/secrets/internal.hpp"

namespace vantrel::api {

namespace secrets {

namespace {

// One thread runs every call of the credential store, one after another: the keyring may take long to
// answer, and nothing else (the windows' thread, a close waiting for the workers) waits on it unless
// it asks for the answer.
class SecretsThread {
 public:
  // False when the thread could not be started (a process limit): the work is not queued.
  bool submit(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    queue_.push_back(std::move(work));
    changed_.notify_all();
    return true;
  }
  bool on_this_thread() {
    std::lock_guard lock(mutex_);
    return started_ && id_ == std::this_thread::get_id();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    id_ = std::this_thread::get_id();
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      auto work = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      work();
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;  // guards everything here
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool started_ = false;
  bool busy_ = false;
  std::thread::id id_;
};

// Never destroyed: the thread may still be in a call when the process ends.
SecretsThread& secrets_thread() {
  static SecretsThread& t = *new SecretsThread;
  return t;
}

}  // namespace

bool submit_to_secrets_thread(std::function<void()> work) {
  return secrets_thread().submit(std::move(work));
}

bool on_secrets_thread_now() {
  return secrets_thread().on_this_thread();
}

SecretsAnswers& answers() {
  static SecretsAnswers& a = *new SecretsAnswers;
  return a;
}

}  // namespace secrets

void wait_for_secrets_work() {
  secrets::secrets_thread().wait_idle();
}

void stop_waiting_for_secrets() {
  std::lock_guard lock(secrets::answers().mutex);
  secrets::answers().closing = true;
  secrets::answers().answered.notify_all();
}

}  // namespace vantrel::api
