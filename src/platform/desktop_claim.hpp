#pragma once

// One desktop program per data folder. The one that runs holds a lock on a file in the folder: the
// lock is the claim. It also listens on a socket beside it, through which another program on the
// same folder (a second start, the command runner restarting the program or finishing an update)
// asks it to come to the front or to restart itself, instead of starting a second window program.
// The socket only carries those requests: where it cannot be made, the claim holds all the same and
// the others are told that a program runs which they cannot reach. The data folder is owner-only, so
// only this user reaches the socket.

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

  // Claims `data_folder` (made owner-only if it is missing) for this process; null when another
  // program holds it. Requests reach `on_request` on the claim's own thread, one at a time. The claim
  // ends with this object, or with the process; an exec lets it go too, so a program restarted in
  // place claims the folder again.
  static Result<std::unique_ptr<DesktopClaim>> take(const std::filesystem::path& data_folder,
                                                    OnRequest on_request);

  // Why no request can reach this program, when its socket could not be made; empty when it listens.
  const std::string& unreachable_because() const;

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
