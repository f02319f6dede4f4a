#pragma once

// The start check: a program of the program folder started with kStartCheckVariable set to a value
// made for that one check does nothing but load what it needs to start (its shared libraries, which
// the dynamic loader has loaded before main; the phone engine also its SIP core and its CA file),
// answers with start_check_answer(value) on one line of its standard output and ends with 0. No
// window, no data folder, no log, no network. What replaces a program (an update's swap, a restart in
// place) first starts the new one so, and stops nothing for a program that does not answer.
//
// A value the check did not make (a "1" left in a shell profile, a desktop file or a CI job) asks
// nothing: the program runs as it would without it. Either way the variable is taken out of the
// environment as it is read, so nothing the program starts inherits it.
//
// The programs ask first thing in main; the phone engine, which links nothing of the program's
// library, uses only what this header defines inline.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vantrel::platform {

inline constexpr const char* kStartCheckVariable = "VANTREL_START_CHECK";
inline constexpr std::string_view kStartCheckAnswer = "vantrel start check: ready";
// A check's value: a random number made for that check alone, in lowercase hexadecimal digits.
inline constexpr size_t kStartCheckValueLength = 32;

// Whether `value` has the shape of a value a check asks with.
inline bool is_start_check_value(std::string_view value) {
  if (value.size() != kStartCheckValueLength) return false;
  for (const char c : value)
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  return true;
}

// The check's value when this process was started for its start check; none otherwise. The variable
// leaves the environment either way. Call first thing in main, before any thread starts.
inline std::optional<std::string> take_start_check() {
  const char* found = std::getenv(kStartCheckVariable);
  if (found == nullptr) return std::nullopt;
  std::string value = found;
  ::unsetenv(kStartCheckVariable);
  if (!is_start_check_value(value)) return std::nullopt;
  return value;
}

// The line a program started for its check answers with: the answer's words and the check's value.
inline std::string start_check_answer(std::string_view value) {
  return std::string(kStartCheckAnswer) + " " + std::string(value);
}

// Writes the answer to the check asked with `value`, and its line feed, to standard output: main's
// exit status, 0, or 1 when it could not be written.
int answer_start_check(std::string_view value);

// Starts `executable` with `arguments` for its start check and waits for its answer, at most
// `bound`. The program gets this process's environment with the check's variable set to a value
// made for this check, standard input on /dev/null, standard output and error on pipes, and no
// other descriptor of ours. It runs in a home of its own: an empty temporary folder, which HOME,
// the XDG folders and TMPDIR name, removed after the check whatever it holds; it gets no display
// and no session bus. So a program that does not know the check (a wrapper that drops the variable
// and starts the real program) reaches neither the user's data nor their desktop. It passes when it
// wrote exactly the answer line and ended with 0. Otherwise the failure says why, in words that
// follow "cannot be started: ": the system's text when it could not be started at all ("Exec format
// error"), what it wrote to standard error (or else to standard output), cut to a few hundred
// characters, or how it ended; of one that did not end within `bound`, what it answered by then.
// Whatever the outcome, nothing the check started is left running: the program runs under a guard
// that, once the check is over or this process has ended in any way, a kill included, ends every
// process descended from it, those that left its process group or session included.
Result<void> check_program_starts(const std::filesystem::path& executable,
                                  const std::vector<std::string>& arguments, std::chrono::milliseconds bound);

// How long a program may take to answer: a start from a local disk takes a fraction of a second,
// the phone engine's SIP core with its hundred shared libraries the longest, and seconds on a busy
// machine.
inline constexpr std::chrono::seconds kStartCheckBound{20};

}  // namespace vantrel::platform
