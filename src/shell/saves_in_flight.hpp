#pragma once

// Saves that the program's end waits for: the session's tokens being renewed and written. A platform
// may retire a refresh token the moment it hands out the next one, so an end that cut such a save
// short would leave on disk a token that signs nobody in any more.

#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

namespace vantrel::shell {

// How long the program's end waits for saves under way, at most: a renewal is answered within moments,
// and a platform that takes longer keeps no close waiting. Well inside the bound within which a start
// made during the close waits for this program to let the data folder go.
inline constexpr std::chrono::seconds kSaveWaitBound{5};

// Held while a save runs, on whatever thread; the program's end waits for every one held. One that
// begins while saves are held back (SavesHeldBack) waits until they are let go; one made on a thread
// that holds a save already is part of that save, and goes on.
class SaveInFlight {
 public:
  SaveInFlight();
  ~SaveInFlight();
  SaveInFlight(const SaveInFlight&) = delete;
  SaveInFlight& operator=(const SaveInFlight&) = delete;

 private:
  // The thread it began a save on, when it was the first that thread held.
  std::thread::id began_on_;
};

// From a restart's wait for the saves under way until the restart is made (the exec, which ends every
// thread) or given up: no save begins meanwhile, as the exec would cut it short after its request had
// retired the token on disk. Saves already under way go on, and are waited for.
class SavesHeldBack {
 public:
  SavesHeldBack();
  ~SavesHeldBack();
  SavesHeldBack(const SavesHeldBack&) = delete;
  SavesHeldBack& operator=(const SavesHeldBack&) = delete;
};

// Whether a restart holds saves back now while the calling thread holds a save under way: a wait of
// that save for another thread, which may itself be held back, would keep the restart waiting for it.
bool held_back_with_a_save_here();

// Held from a sign-out's start, before it hands any of its work to another thread, until its request to
// the platform is answered or given up, on whatever thread holds it then. The program's end waits for it
// as for a save: cut short, it would leave the session good at the platform, and with it the token of a
// renewal that request had to make first, held by no one.
class SignOutInFlight {
 public:
  SignOutInFlight();
  ~SignOutInFlight();
  SignOutInFlight(const SignOutInFlight&) = delete;
  SignOutInFlight& operator=(const SignOutInFlight&) = delete;
};

// Whether the program's end, or a restart, waits now for the saves and sign-outs under way: a sign-out
// still waiting for its turn at the session's tokens tells the platform at once instead, within that
// wait's bound.
bool ending_waits_now();

// Whether a save runs now.
bool saves_in_flight();

// Waits until no save runs or `bound` has passed: true when none runs.
bool wait_for_saves(std::chrono::milliseconds bound);

// Before the program ends or is replaced (`ending` says how, as the log's lines begin: "closing"):
// waits up to kSaveWaitBound for the saves and the sign-outs' requests under way, saying so in the log,
// and saying what was not done when the bound ran out. Returns at once when none runs.
void wait_for_saves_before(std::string_view ending);

// What the program's end does once its wait for saves is over: set by the session area, which ends at the
// platform there the renewed tokens it could keep nowhere (within the same bound). Unset, nothing runs.
using EndOfSavesHook = std::function<void(std::string_view ending)>;
void set_end_of_saves_hook(EndOfSavesHook hook);

// The program ends for good (a restart, which may be given up, does not): wait_for_saves_before, then
// the hook.
void wait_for_saves_before_the_end(std::string_view ending);

}  // namespace vantrel::shell
