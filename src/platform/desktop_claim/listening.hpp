#pragma once

// The sockets a window listens at in its own folder, and what its claim holds while it runs.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/desktop_claim.hpp"
#include "platform/desktop_claim/own_folders.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform::claiming {

// A socket listening at a name in the own folder, and the file bound there: a name that no longer
// leads to that file (removed, or something else put there) is listened at anew.
struct Listening {
  UniqueFd socket;
  struct stat file {};

  bool at(const OwnFolder& own, const std::string& name) const;
};

// What a claim holds in one folder.
struct Held {
  UniqueFd folder;  // the folder claimed, wherever it goes; locked unless another user holds its lock
  UniqueFd lock;    // its lock file, locked, for programs of older makes; none once removed
  OwnFolder own;    // where the claim and the sockets are
  UniqueFd claim;   // the claim: its lock file in the own folder, locked
  std::string claim_name, socket_name, place_name;
  Listening listener;        // at socket_name; none when it could not listen
  Listening place;           // at place_name; none where another program of the user's listens there
  bool place_wanted = true;  // false once another program was found listening at place_name
  std::string unreachable_because;
  std::string told_unreachable;  // unreachable_because as the notes last told it
  std::vector<ClaimNote> notes;  // for the log, taken by the claim's thread as it runs

  // Listens where it does not yet, or no longer: at the folder's name, and at the path's, which the
  // program claimed there before, whose folder has gone from the path, may still hold. An own folder
  // removed or replaced is made again, with the claim in it; one in the cache folder is left for the
  // runtime folder as soon as that is usable again (a new login made it again). Called as the claim is
  // taken, and again and again while it is held.
  void listen();

  // Whether the claim is where it should be, moved there if it was not. Without an own folder (none
  // could be had as the claim was taken), one is looked for again.
  bool move_if_needed();

  void listen_at_names();

  // Takes this program's sockets off their names, where they still lead to them.
  void stop_listening();
};

}  // namespace vantrel::platform::claiming
