#pragma once

// The claim's marker: a small file in the data folder naming the window that holds the folder (its
// machine, boot and process) and the socket it listens at, written once as the claim is taken. The
// folder's own lock is not seen through every view of the folder (a FUSE mount of it keeps locks of
// its own, and shows it on another device); a file in it is, so every start checks the marker beside
// the lock, as a browser does its profile's.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/files.hpp"

namespace vantrel::platform::claiming {

inline constexpr char kMarkerName[] = "desktop.claim";

struct ClaimMarker {
  std::string host;       // the host name, for the sentences
  std::string machine;    // the machine's id, else its host name
  std::string boot;       // the kernel's boot id
  std::string pid_space;  // the pid namespace the process number is of
  pid_t pid = 0;
  unsigned long long started = 0;  // the process's start, in clock ticks after boot
  std::string socket;              // its socket's name in the own folders
  std::string listens;             // the own folder it listened in at the claim, for the sentences
};

// What this process writes as it claims a folder whose socket is `socket` in `listens`.
ClaimMarker marker_of_this_process(const std::string& socket, const std::string& listens);

// What stands at the marker's name in the open data folder `folder`: what a look found there (lstat),
// and the marker it holds. A marker is believed only as far as it can be checked: none when what is
// there is not a regular file of this user's own, cannot be read whole, is not one this program wrote,
// or names its socket by anything but a plain name in the own folder. Nothing when the name is free.
struct FoundMarker {
  struct stat file {};
  std::optional<ClaimMarker> marker;
};
std::optional<FoundMarker> find_marker(int folder);

// The marker of the open data folder `folder`; nothing when there is none or it is not one.
std::optional<ClaimMarker> read_marker(int folder);

// Puts `marker` in the open folder `folder` as a whole file: false when another start put one there
// first (which the caller judges again).
bool put_marker(int folder, const ClaimMarker& marker);

// Takes the marker off the open folder `folder` when it still names this process: a clean end, right
// before the folder's locks go with the process.
void take_marker_off(int folder);

// What a marker tells of its holder.
enum class MarkedHolder {
  gone,       // a process of this machine that has ended (or of an earlier boot), or that is no
              // Vantrel of this user's
  this_one,   // this very process (a restart in place)
  alive,      // a Vantrel of this user's, of this machine, that runs
  unseen,     // of this machine and boot but a process table this one cannot see into
  elsewhere,  // of another machine, which cannot be looked at
};
struct Judged {
  MarkedHolder holder = MarkedHolder::gone;
  pid_t pid = 0;  // alive: its process, as this one numbers it
};
Judged judge(const ClaimMarker& marker);

// Whether `process` is a program of Vantrel's, by its name: what a window of it runs as.
bool is_vantrel(const ProcessSeen& process);

// What a start says of a folder whose marker names a process of another machine, which it cannot
// look at: counted as held, as it may run there.
std::string marked_holder_sentence(const ClaimMarker& marker);

}  // namespace vantrel::platform::claiming
