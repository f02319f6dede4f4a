#include "platform/program_folder_watch.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

struct ProgramFolderWatch::Impl {
  std::filesystem::path program;
  std::filesystem::path busy_lock;
  std::function<void()> on_replaced;
  struct stat running {};  // the file this process runs, which keeps its identity when renamed or removed
  UniqueFd events;         // inotify on the folder that holds the program folder
  UniqueFd wake;           // an eventfd: written once by the destructor
  std::thread thread;

  bool replaced() const {
    struct stat named {};
    return ::stat(program.c_str(), &named) == 0 &&
           (named.st_dev != running.st_dev || named.st_ino != running.st_ino);
  }

  // Whether whoever replaced the folder is still at work (an update that goes on to restart the
  // programs it can reach): the restart waits for it, so that a program asked to restart and one
  // that finds out itself never start twice.
  bool busy() const {
    UniqueFd lock(::open(busy_lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    return lock && ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

  void watch() {
    bool swapped = false;
    while (true) {
      swapped = swapped || replaced();
      if (swapped && !busy()) {
        on_replaced();
        return;
      }
      pollfd fds[2] = {{events.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      // While the lock is held, look again now and then: the close that lets it go is told before
      // the lock is gone.
      if (::poll(fds, 2, swapped ? 250 : -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
      // What happened in the folder does not matter: any change there is a reason to look again.
      char buffer[4096];
      while (::read(events.get(), buffer, sizeof buffer) > 0) {
      }
    }
  }
};

ProgramFolderWatch::ProgramFolderWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ProgramFolderWatch::~ProgramFolderWatch() {
  const uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
  impl_->thread.join();
}

Result<std::unique_ptr<ProgramFolderWatch>> ProgramFolderWatch::start(const std::filesystem::path& program,
                                                                      const std::filesystem::path& busy_lock,
                                                                      std::function<void()> on_replaced) {
  auto impl = std::make_unique<Impl>();
  impl->program = program;
  impl->busy_lock = busy_lock;
  impl->on_replaced = std::move(on_replaced);
  if (::stat("/proc/self/exe", &impl->running) != 0) return fail(system_error_text(errno));
  // A swap renames entries of the program folder's parent; the folder itself is only renamed.
  const auto parent = program.parent_path().parent_path();
  impl->events.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!impl->events || ::inotify_add_watch(impl->events.get(), parent.c_str(),
                                           IN_MOVED_TO | IN_CREATE | IN_CLOSE_WRITE | IN_ONLYDIR) < 0)
    return fail(fmt::format("{}: {}", parent.string(), system_error_text(errno)));
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake) return fail(system_error_text(errno));
  impl->thread = std::thread([raw = impl.get()] { raw->watch(); });
  return std::unique_ptr<ProgramFolderWatch>(new ProgramFolderWatch(std::move(impl)));
}

}  // namespace vantrel::platform
