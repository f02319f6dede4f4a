#pragma once

// The start check: a program of the program folder started with kStartCheckVariable set to "1" does
// nothing but load what it needs to start (its shared libraries, which the dynamic loader has loaded
// before main; the phone engine also its SIP core and its CA file), answers kStartCheckAnswer on one
// line of its standard output and ends with 0. No window, no data folder, no log, no network. What
// replaces a program (an update's swap, a restart in place) first starts the new one so, and stops
// nothing for a program that does not answer.
//
// The programs ask first thing in main; the phone engine, which links nothing of the program's
// library, uses only what this header defines inline.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vantrel::platform {

inline constexpr const char* kStartCheckVariable = "VANTREL_START_CHECK";
inline constexpr std::string_view kStartCheckAnswer = "vantrel start check: ready";

// Whether this process was started for its start check.
inline bool start_check_asked() {
  const char* value = std::getenv(kStartCheckVariable);
  return value != nullptr && std::string_view(value) == "1";
}

// Writes the answer and its line feed to standard output: main's exit status, 0, or 1 when it could
// not be written.
int answer_start_check();

// Starts `executable` with `arguments` for its start check and waits for its answer, at most `bound`.
// The program gets this process's environment with the check's variable, standard input on /dev/null,
// standard output and error on pipes, and no other descriptor of ours. It passes when it wrote
// exactly the answer line and ended with 0. Otherwise the failure says why, in words that follow
// "cannot be started: ": the system's text when it could not be started at all ("Exec format
// error"), what it wrote to standard error (or else to standard output), cut to a few hundred
// characters, or how it ended. Whatever the outcome, nothing the check started is left running: the
// program runs in a process group of its own, under a guard that ends the whole group when this
// process ends, a process killed during the check included.
Result<void> check_program_starts(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments, std::chrono::milliseconds bound);

// How long a program may take to answer: a start from a local disk takes a fraction of a second,
// the phone engine's SIP core with its hundred shared libraries the longest, and seconds on a busy
// machine.
inline constexpr std::chrono::seconds kStartCheckBound{20};

}  // namespace vantrel::platform
