#include "shell/saves_in_flight.hpp"

#include <condition_variable>
#include <mutex>

namespace vantrel::shell {

namespace {

// Never destroyed: a save may still run on a worker while the process ends.
struct Saves {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;  // guarded by mutex
};
Saves& saves() {
  static auto* made = new Saves;
  return *made;
}

}  // namespace

SaveInFlight::SaveInFlight() {
  std::lock_guard lock(saves().mutex);
  ++saves().running;
}

SaveInFlight::~SaveInFlight() {
  {
    std::lock_guard lock(saves().mutex);
    --saves().running;
  }
  saves().ended.notify_all();
}

bool saves_in_flight() {
  std::lock_guard lock(saves().mutex);
  return saves().running > 0;
}

bool wait_for_saves(std::chrono::milliseconds bound) {
  std::unique_lock lock(saves().mutex);
  return saves().ended.wait_for(lock, bound, [] { return saves().running == 0; });
}

}  // namespace vantrel::shell
