#pragma once

// Tells a running program that the program folder it was started from now holds another program
// under the same name: an update swapped a new folder in, and this process still runs the old one,
// whose files are about to go.

#include <filesystem>
#include <functional>
#include <memory>

#include "core/result.hpp"

namespace vantrel::platform {

class ProgramFolderWatch {
 public:
  // Calls `on_replaced` once, on the watch's own thread, when `program` (this process's program by
  // the name it was started under) is no longer the file this process runs, and `busy_lock` (a file
  // whoever replaces the folder holds a flock on until it is done) is not held. Also when that was
  // so before the watch began.
  static Result<std::unique_ptr<ProgramFolderWatch>> start(const std::filesystem::path& program,
                                                           const std::filesystem::path& busy_lock,
                                                           std::function<void()> on_replaced);

  ~ProgramFolderWatch();
  ProgramFolderWatch(const ProgramFolderWatch&) = delete;
  ProgramFolderWatch& operator=(const ProgramFolderWatch&) = delete;

 private:
  struct Impl;
  explicit ProgramFolderWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::platform
