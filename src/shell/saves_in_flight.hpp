#pragma once

// Saves that the program's end waits for: the session's tokens being renewed and written. A platform
// may retire a refresh token the moment it hands out the next one, so an end that cut such a save
// short would leave on disk a token that signs nobody in any more.

#include <chrono>

namespace vantrel::shell {

// How long the program's end waits for saves under way, at most: a renewal is answered within moments,
// and a platform that takes longer keeps no close waiting. Well inside the bound within which a start
// made during the close waits for this program to let the data folder go.
inline constexpr std::chrono::seconds kSaveWaitBound{5};

// Held while a save runs, on whatever thread; the program's end waits for every one held.
class SaveInFlight {
 public:
  SaveInFlight();
  ~SaveInFlight();
  SaveInFlight(const SaveInFlight&) = delete;
  SaveInFlight& operator=(const SaveInFlight&) = delete;
};

// Whether a save runs now.
bool saves_in_flight();

// Waits until no save runs or `bound` has passed: true when none runs.
bool wait_for_saves(std::chrono::milliseconds bound);

}  // namespace vantrel::shell
