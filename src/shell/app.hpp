#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/json.hpp"
#include "core/json/write.hpp"
#include "shell/worker_pool.hpp"

namespace vantrel::platform {
class WindowHost;
}

namespace vantrel::shell {

// The application handle every command can take: the shared states registered at start-up, the
// worker pool, and the way out to the pages (events).
class App {
 public:
  // Receives every event for the pages: target window label (empty for all), event name, and the
  // payload as JSON text, so a record's declared key order reaches the page as written.
  using EventSink = std::function<void(std::string_view target, std::string_view event, std::string_view payload)>;

  explicit App(size_t core_workers = 4) : pool_(std::make_unique<WorkerPool>(core_workers)) {}

  // Registers a shared state for commands that take it as a context value. Done at start-up,
  // before any page can call.
  template <class T>
  void manage(T& state) {
    std::lock_guard lock(mutex_);
    states_[std::type_index(typeid(T))] = &state;
  }

  template <class T>
  T* try_state() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second);
  }

  WorkerPool& pool() { return *pool_; }

  // The windows of this run; none in a run without windows (the headless command runner). Set
  // once at start-up, before any page can call.
  void set_host(platform::WindowHost* host) { host_.store(host); }
  platform::WindowHost* host() const { return host_.load(); }

  // Events go to one window's pages (target = its label) or to all (target empty).
  void set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    event_sink_ = std::move(sink);
  }
  void emit(std::string_view event, const Json& payload) const { emit_text({}, event, json::write(payload)); }
  void emit_to(std::string_view target, std::string_view event, const Json& payload) const {
    emit_text(target, event, json::write(payload));
  }
  void emit_text(std::string_view target, std::string_view event, std::string_view payload) const {
    EventSink sink;
    {
      std::lock_guard lock(mutex_);
      sink = event_sink_;
    }
    if (sink) sink(target, event, payload);
  }

 private:
  // Guards the state registry and the event sink; never held while a sink runs.
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, void*> states_;
  EventSink event_sink_;
  std::unique_ptr<WorkerPool> pool_;
  std::atomic<platform::WindowHost*> host_{nullptr};
};

}  // namespace vantrel::shell
