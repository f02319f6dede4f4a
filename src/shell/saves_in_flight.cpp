#include "shell/saves_in_flight.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "shell/log.hpp"

namespace vantrel::shell {

namespace {

// Never destroyed: a save may still run on a worker while the process ends.
struct Saves {
  std::mutex mutex;
  std::condition_variable ended;
  std::condition_variable let_go;
  int running = 0;    // guarded by mutex
  int held_back = 0;  // guarded by mutex: the SavesHeldBack alive
};

// The saves the calling thread began and holds.
thread_local int begun_here = 0;
Saves& saves() {
  static auto* made = new Saves;
  return *made;
}

}  // namespace

SaveInFlight::SaveInFlight() {
  std::unique_lock lock(saves().mutex);
  if (begun_here == 0) {
    saves().let_go.wait(lock, [] { return saves().held_back == 0; });
    began_on_ = std::this_thread::get_id();
    ++begun_here;
  }
  ++saves().running;
}

SaveInFlight::~SaveInFlight() {
  if (began_on_ == std::this_thread::get_id()) --begun_here;
  {
    std::lock_guard lock(saves().mutex);
    --saves().running;
  }
  saves().ended.notify_all();
}

SavesHeldBack::SavesHeldBack() {
  std::lock_guard lock(saves().mutex);
  ++saves().held_back;
}

SavesHeldBack::~SavesHeldBack() {
  {
    std::lock_guard lock(saves().mutex);
    --saves().held_back;
  }
  saves().let_go.notify_all();
}

bool held_back_with_a_save_here() {
  std::lock_guard lock(saves().mutex);
  return saves().held_back > 0 && begun_here > 0;
}

bool saves_in_flight() {
  std::lock_guard lock(saves().mutex);
  return saves().running > 0;
}

bool wait_for_saves(std::chrono::milliseconds bound) {
  std::unique_lock lock(saves().mutex);
  return saves().ended.wait_for(lock, bound, [] { return saves().running == 0; });
}

void wait_for_saves_before(std::string_view ending) {
  if (!saves_in_flight()) return;
  log::info(fmt::format("{}: waiting up to {} s for the session's tokens to be saved", ending,
                        kSaveWaitBound.count()));
  log::flush();
  if (!wait_for_saves(kSaveWaitBound))
    log::warn(
        fmt::format("{}: the renewed session token was not saved within {} s; the next start may be "
                    "signed out",
                    ending, kSaveWaitBound.count()));
  log::flush();
}

}  // namespace vantrel::shell
