#pragma once

// One desktop program per data folder. The one that runs holds a lock on a file in the folder: the
// lock is the claim. It also listens on a socket beside it, through which another program on the
// same folder (a second start, the command runner restarting the program or finishing an update)
// asks it to come to the front or to restart itself, instead of starting a second window program.
// The socket only carries those requests: where it cannot be made, the claim holds all the same and
// the others are told that a program runs which they cannot reach. The data folder is owner-only, so
// only this user reaches the socket.
//
// The claim holds the folder, not its name: when the folder is moved or removed, the path no longer
// leads to what is locked and a start there would find it free. The claim watches for that and takes
// the path again at once; where another program was first, this one must end. A lock file spoiled by
// what was put in its place (a link, a folder, a file that is not the owner's to write) is replaced,
// never followed; what cannot be replaced refuses the claim, so that nothing runs unclaimed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace vantrel::platform {

enum class DesktopRequest { show, restart };

class DesktopClaim {
 public:
  using OnRequest = std::function<void(DesktopRequest)>;
  // Told once the path stopped leading to the folder claimed (moved or removed) and the claim was
  // taken again there; or, with the sentence, that it could not be: the claim is gone, another program
  // may hold the path already, and this one must end at once and write nothing more there.
  using OnMoved = std::function<void(const Result<void>& claimed_again)>;

  // Claims `data_folder` (made owner-only if it is missing) for this process; null when another
  // program holds it. Requests and moves reach `on_request` and `on_moved` on the claim's own thread,
  // one at a time. The claim ends with this object, or with the process; an exec lets it go too, so
  // a program restarted in place claims the folder again.
  static Result<std::unique_ptr<DesktopClaim>> take(const std::filesystem::path& data_folder,
                                                    OnRequest on_request, OnMoved on_moved);

  // Why no request can reach this program, when its socket could not be made; empty when it listens.
  std::string unreachable_because() const;

  ~DesktopClaim();
  DesktopClaim(const DesktopClaim&) = delete;
  DesktopClaim& operator=(const DesktopClaim&) = delete;

 private:
  struct Impl;
  explicit DesktopClaim(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Hands `request` to the desktop program that holds `data_folder`: true once it took it, false when
// none holds the folder. A program that holds it but cannot be reached or does not answer within a
// few seconds, connecting included, is a failure, with a sentence that says one is running.
Result<bool> ask_running_desktop(const std::filesystem::path& data_folder, DesktopRequest request);

}  // namespace vantrel::platform
