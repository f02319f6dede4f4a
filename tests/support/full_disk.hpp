#pragma once

// A full disk for the test process: while a FullDisk lives, no regular file this process writes can
// grow by a byte, so every write of a file fails as it does on a disk with no room left ("File too
// large" is the system's text), while making folders, renaming and deleting go on as ever. It lowers
// the process's own file-size limit, which needs no privilege, and puts it back when it ends. Every
// thread of the process meets it; other processes (a keyring daemon) do not. Given a size, files stop
// growing there instead: a write that would take a file past it writes what fits and stops part-way,
// as on a disk with that little room left.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace vantrel::testing {

class FullDisk {
 public:
  explicit FullDisk(rlim_t files_up_to = 0) {
    if (::getrlimit(RLIMIT_FSIZE, &before_) != 0) {
      problem_ = std::strerror(errno);
      return;
    }
    // A write past the limit raises SIGXFSZ, which would end the process: ignored, the write fails.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGXFSZ, &ignore, &signal_before_) != 0) {
      problem_ = std::strerror(errno);
      return;
    }
    const rlimit full{files_up_to, before_.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &full) != 0) {
      problem_ = std::strerror(errno);
      ::sigaction(SIGXFSZ, &signal_before_, nullptr);
      return;
    }
    active_ = true;
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  ~FullDisk() { free(); }

  // The disk takes writes again (a full disk the user made room on).
  void free() {
    if (!active_) return;
    active_ = false;
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &signal_before_, nullptr);
  }

  ::testing::AssertionResult active() const {
    if (active_) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the file-size limit could not be lowered: " << problem_;
  }

 private:
  rlimit before_{};
  struct sigaction signal_before_ {};
  bool active_ = false;
  std::string problem_;
};

}  // namespace vantrel::testing
