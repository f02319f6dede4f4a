#pragma once

// File systems a test mounts for itself: another view of a folder, as a user's bind mount or FUSE
// view shows it.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace vantrel::platform::testing {

// A mount of the test's own at `at`, taken off as it ends; `problem` says why there is none.
class Mount {
 public:
  Mount(const std::filesystem::path& at, const std::string& command) : at_(at) {
    if (::geteuid() != 0) {
      problem_ = "a file system is mounted by root only";
      return;
    }
    std::filesystem::create_directories(at);
    if (std::system((command + " 2>/dev/null").c_str()) != 0) {
      problem_ = "could not mount (is the tool installed?): " + command;
      return;
    }
    mounted_ = true;
  }
  ~Mount() {
    if (mounted_) (void)::umount2(at_.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

  const std::string& problem() const { return problem_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string problem_;
};

// A FUSE view (bindfs) of `folder` at `at`, which the kernel keeps apart from the folder itself: its
// locks are the view's, its device another.
inline std::unique_ptr<Mount> fuse_view(const std::filesystem::path& folder, const std::filesystem::path& at) {
  return std::make_unique<Mount>(
      at, "command -v bindfs >/dev/null && bindfs '" + folder.string() + "' '" + at.string() + "'");
}

}  // namespace vantrel::platform::testing
