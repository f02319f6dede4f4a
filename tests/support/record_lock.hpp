#pragma once

// A record lock (lockf) that another program holds on a file: a child process takes it and keeps it
// until the object goes. In this process the lock would not last: closing any descriptor of the file
// here, as a sweep that looks at it does, lets go of this process's record locks on it. The child may
// take an flock instead, as another program on the data folder holds the session's lock, or a lock of
// its open file description, as programs of earlier builds hold their lock files.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace vantrel::testing {

class RecordLockHolder {
 public:
  enum class Kind { record, flock, description };

  explicit RecordLockHolder(const std::filesystem::path& file, Kind kind = Kind::record) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The holder goes with the test process, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      const int locked = kind == Kind::record  ? ::lockf(fd, F_LOCK, 0)
                         : kind == Kind::flock ? ::flock(fd, LOCK_EX)
                                               : ::fcntl(fd, F_OFD_SETLKW, &whole);
      const char held = fd >= 0 && locked == 0 ? '1' : '0';
      (void)!::write(ready[1], &held, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    if (pid_ > 0 && ::read(ready[0], &held, 1) == 1) held_ = held == '1';
    ::close(ready[0]);
  }
  ~RecordLockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RecordLockHolder(const RecordLockHolder&) = delete;
  RecordLockHolder& operator=(const RecordLockHolder&) = delete;

  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace vantrel::testing
