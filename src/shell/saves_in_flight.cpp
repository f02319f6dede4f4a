/*
 * Counts the saves and sign-outs under way so that the program's end can wait for them, within a
 * bound. Guard objects raise a counter when made and lower it when destroyed, under one mutex; the
 * waits sleep on a condition variable until the counters they watch reach zero. A restart's hold
 * works the other way round: it keeps new saves from beginning while those under way finish.
 */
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
  int running = 0;      // guarded by mutex
  int held_back = 0;    // guarded by mutex: the SavesHeldBack alive
  int signing_out = 0;  // guarded by mutex: the SignOutInFlight alive
  int ending = 0;       // guarded by mutex: the waits of wait_for_saves_before under way
};

// Guards end_of_saves.
std::mutex saves_hook_mutex;
EndOfSavesHook end_of_saves;

// The saves the calling thread began and holds.
thread_local int begun_here = 0;
Saves& saves() {
  static auto* made = new Saves;
  return *made;
}

}  // namespace

SaveInFlight::SaveInFlight() {
  std::unique_lock lock(saves().mutex);
  // A thread already holding a save must not wait here: the restart keeps its hold while it waits
  // for running to reach zero, which the outer save prevents. With held_back 1, begun_here 1 and
  // running 1, a second save takes running to 2 at once.
  if (begun_here == 0) {
    saves().let_go.wait(lock, [] { return saves().held_back == 0; });
    began_on_ = std::this_thread::get_id();
    ++begun_here;
  }
  ++saves().running;
}

SaveInFlight::~SaveInFlight() {
  // A nested save never set began_on_, and a default id equals no running thread's, so only the
  // first save lowers begun_here.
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

SignOutInFlight::SignOutInFlight() {
  std::lock_guard lock(saves().mutex);
  ++saves().signing_out;
}

SignOutInFlight::~SignOutInFlight() {
  {
    std::lock_guard lock(saves().mutex);
    --saves().signing_out;
  }
  // Shares ended with the saves, as wait_for_saves_before watches both counters; waiters check
  // their own condition again on waking.
  saves().ended.notify_all();
}

bool ending_waits_now() {
  std::lock_guard lock(saves().mutex);
  return saves().ending > 0;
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
  std::unique_lock lock(saves().mutex);
  if (saves().running == 0 && saves().signing_out == 0) return;
  // From here a sign-out waiting for its turn at the session's tokens goes on without waiting.
  ++saves().ending;
  std::string_view what = "the session's tokens to be saved and the sign-out's request to the platform";
  if (saves().signing_out == 0) what = "the session's tokens to be saved";
  if (saves().running == 0) what = "the sign-out's request to the platform";
  // Logging runs unlocked so that saves can end meanwhile. No wake-up is lost: the wait below
  // tests the counters under the lock before it sleeps.
  lock.unlock();
  log::info(fmt::format("{}: waiting up to {} s for {}", ending, kSaveWaitBound.count(), what));
  log::flush();
  lock.lock();
  saves().ended.wait_for(lock, kSaveWaitBound,
                         [] { return saves().running == 0 && saves().signing_out == 0; });
  // The counters are read again because the wait's result could not tell which of the two was
  // still above zero; with running 0 and signing_out 1, only the second warning is logged.
  const bool unsaved = saves().running > 0;
  const bool not_signed_out = saves().signing_out > 0;
  --saves().ending;
  lock.unlock();
  if (unsaved)
    log::warn(
        fmt::format("{}: the renewed session token was not saved within {} s; the next start may be "
                    "signed out",
                    ending, kSaveWaitBound.count()));
  if (not_signed_out)
    log::warn(
        fmt::format("{}: the sign-out did not reach the platform within {} s; it is sent again at the "
                    "next start",
                    ending, kSaveWaitBound.count()));
  log::flush();
}

void set_end_of_saves_hook(EndOfSavesHook hook) {
  std::lock_guard lock(saves_hook_mutex);
  end_of_saves = std::move(hook);
}

void wait_for_saves_before_the_end(std::string_view ending) {
  wait_for_saves_before(ending);
  EndOfSavesHook hook;
  {
    std::lock_guard lock(saves_hook_mutex);
    hook = end_of_saves;
  }
  if (hook) hook(ending);
}

}  // namespace vantrel::shell
