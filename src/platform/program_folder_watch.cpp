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
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform {

Result<NamedProgram> NamedProgram::note(const std::filesystem::path& path) {
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0)
    return fail(fmt::format("{}: {}", path.string(), system_error_text(errno)));
  return NamedProgram{path, named.st_dev, named.st_ino};
}

struct ProgramFolderWatch::Impl {
  NamedProgram last;  // the name and the file it led to when noted, then at the latest call
  std::filesystem::path busy_lock;
  std::function<void()> on_replaced;
  std::function<void(const std::string&)> on_problem;
  UniqueFd events;  // inotify on the folder that holds the program folder
  UniqueFd wake;    // an eventfd: written once by the destructor
  std::thread thread;

  // The file the name leads to now, when it is another than the last one.
  std::optional<NamedProgram> replacement() const {
    auto now = NamedProgram::note(last.path);
    if (!now || now->same_file(last)) return std::nullopt;
    return std::move(*now);
  }

  // Whether whoever replaced the folder is still at work (an update that goes on to restart the
  // programs it can reach): the restart waits for it, so that a program asked to restart and one
  // that finds out itself never start twice. Only a regular file is opened, and without waiting:
  // a named pipe in its place would hold an open for reading up until a writer came.
  bool busy() const {
    const auto not_waited_for = [&](std::string_view why) {
      on_problem(fmt::format("{} {}: it is not waited for", busy_lock.string(), why));
      return false;
    };
    // Opened without following a link and without blocking, then asked what it is: a named pipe opens
    // at once so, and a link refuses to open.
    UniqueFd lock(::open(busy_lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!lock) {
      if (errno == ENOENT) return false;
      if (errno == ELOOP) return not_waited_for("is not a regular file");
      return not_waited_for(fmt::format("cannot be read: {}", system_error_text(errno)));
    }
    struct stat opened {};
    if (::fstat(lock.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
      return not_waited_for("is not a regular file");
    return ::flock(lock.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  }

  void watch() {
    while (true) {
      auto replaced = replacement();
      if (replaced && !busy()) {
        last = std::move(*replaced);
        replaced.reset();
        on_replaced();
      }
      pollfd fds[2] = {{events.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
      // While the lock is held, look again now and then: the close that lets it go is told before
      // the lock is gone.
      if (::poll(fds, 2, replaced ? 250 : -1) < 0 && errno != EINTR) return;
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

Result<std::unique_ptr<ProgramFolderWatch>> ProgramFolderWatch::start(
    const NamedProgram& started, const std::filesystem::path& busy_lock, std::function<void()> on_replaced,
    std::function<void(const std::string&)> on_problem) {
  auto impl = std::make_unique<Impl>();
  impl->last = started;
  impl->busy_lock = busy_lock;
  impl->on_replaced = std::move(on_replaced);
  impl->on_problem = std::move(on_problem);
  // A swap renames entries of the program folder's parent; the folder itself is only renamed.
  const auto parent = started.path.parent_path().parent_path();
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
