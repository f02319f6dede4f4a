#pragma once

// Tells a running program that the program folder it was started from now holds another program
// under the same name: an update swapped a new folder in, and this process still runs the old one,
// whose files are about to go.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/result.hpp"

namespace vantrel::platform {

// A program by the name it is started under, and the file that name led to at the time: its device
// and inode, which stay with the file when it is renamed or removed, while a new file under the
// name (an update's) has others. The name's file need not be the one that runs: a script under it
// may start the real program beside it.
struct NamedProgram {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;

  // `path` and the file it leads to now.
  static Result<NamedProgram> note(const std::filesystem::path& path);
  // Whether `other` names the same file, whatever its name.
  bool same_file(const NamedProgram& other) const { return device == other.device && inode == other.inode; }
};

class ProgramFolderWatch {
 public:
  // Calls `on_replaced` on the watch's own thread each time the name of `started` leads to another
  // file than it last did (at first: than when `started` was noted, so also when that was so
  // before the watch began), once `busy_lock` (a file whoever replaces the folder holds a flock on
  // until it is done) is not held. The watch goes on after each call: should the restart it asks
  // for fail, a later update calls it again. The lock is looked at only while it is a regular file,
  // and never waited on: anything else in its place is told to `on_problem`, with the sentence
  // that says so, and taken as not held.
  static Result<std::unique_ptr<ProgramFolderWatch>> start(
      const NamedProgram& started, const std::filesystem::path& busy_lock, std::function<void()> on_replaced,
      std::function<void(const std::string&)> on_problem);

  ~ProgramFolderWatch();
  ProgramFolderWatch(const ProgramFolderWatch&) = delete;
  ProgramFolderWatch& operator=(const ProgramFolderWatch&) = delete;

 private:
  struct Impl;
  explicit ProgramFolderWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::platform
