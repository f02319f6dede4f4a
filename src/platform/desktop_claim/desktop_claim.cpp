#include "platform/desktop_claim.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/desktop_claim/folder_lock.hpp"
#include "platform/desktop_claim/listening.hpp"
#include "platform/desktop_claim/marker.hpp"
#include "platform/desktop_claim/own_folders.hpp"
#include "platform/desktop_claim/requests.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform::claiming {

namespace {

// How often the claim looks at its names again while no caller comes.
constexpr auto kLookAgainEvery = std::chrono::milliseconds(1000);

// The claim of the open data folder `folder` in the own folder: its names there, and its lock taken
// (or `handed`, the lock a program replaced in place held); nothing when a window of this build holds it.
// Where no own folder can be had (a full disk without a runtime folder), the folder is held all the
// same, unreached until one can be had.
Result<std::optional<Held>> claim_in_own_folder(UniqueFd folder, const std::filesystem::path& data_folder,
                                                UniqueFd handed = {}) {
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0)
    return fail(fmt::format("{}: {}", data_folder.string(), system_error_text(errno)));
  Held held;
  held.folder = std::move(folder);
  held.claim_name = claim_name(info);
  held.socket_name = socket_name(info);
  held.place_name = place_name(data_folder);
  if (handed) {
    auto own = open_own_folder();
    if (own) {
      held.own = std::move(*own);
      held.claim = std::move(handed);
      return std::optional<Held>(std::move(held));
    }
  }
  auto placed = lock_in_own_folder(held.claim_name);
  if (!placed) {
    held.unreachable_because =
        fmt::format("no folder of the user's alone can hold its socket: {}", placed.error().message);
    return std::optional<Held>(std::move(held));
  }
  if (!placed->claim) return std::nullopt;
  held.own = std::move(placed->own);
  held.claim = std::move(placed->claim);
  return std::optional<Held>(std::move(held));
}

// Puts the claim's marker in the data folder `held` holds (shown as `data_folder`), in place of whatever
// stands at its name and names no window that runs: false when another start, through another view of
// the folder, put its own there first. Called holding the folder's locks. What is taken off the name is
// set aside, and only a file that is still the one judged is deleted: two starts replacing the same
// marker at once never take each other's away.
Result<bool> put_claim_marker(Held& held, const std::filesystem::path& data_folder) {
  const int folder = held.folder.get();
  const std::string at = fmt::format("/proc/self/fd/{}/{}", folder, kMarkerName);
  for (int round = 0; round < 4; ++round) {
    if (const auto found = find_marker(folder)) {
      if (found->marker && holder_of_marker(folder, *found->marker, true).kind != Holder::none) return false;
      auto taken = set_aside(at, found->file, [](const struct stat&) { return true; }, GiveWay::own_files);
      if (!taken) {
        // Said of the folder by its name, not by the descriptor it was reached through.
        std::string why = taken.error().message;
        const std::string through = fmt::format("/proc/self/fd/{}", folder);
        for (size_t i = why.find(through); i != std::string::npos; i = why.find(through, i))
          why.replace(i, through.size(), data_folder.string());
        return fail(why);
      }
      if (*taken && (*taken)->kept_as) {
        // A marker of the user's whose window has gone holds nothing worth keeping.
        if (found->marker)
          (void)::unlink((*taken)->kept_as->c_str());
        else
          held.notes.push_back(
              {fmt::format("{} was {}, not a marker this program wrote: it was set aside as {}",
                           (data_folder / kMarkerName).string(), (*taken)->was,
                           (data_folder / (*taken)->kept_as->filename()).string()),
               true});
      }
    }
    if (put_marker(folder, marker_of_this_process(held.socket_name, held.own.path.string()))) return true;
  }
  return holder_marked(folder, true).kind == Holder::none;
}

// Claims the data folder that `data_folder` leads to now (made owner-only if it is missing); nothing
// when another program holds it. The folder's own lock is the claim: every start of the user meets it,
// whatever its runtime folder, its namespace or its file system, and one whose holder cannot be named
// as another user's counts as held. Behind it, the claim's lock in the own folder (which only this
// user can open) tells where the window listens, and the lock file keeps windows of earlier builds
// apart from this one.
Result<std::optional<Held>> claim(const std::filesystem::path& data_folder) {
  if (auto made = create_private_folder(data_folder); !made) return std::unexpected(made.error());
  UniqueFd folder = open_folder_by_name(data_folder);
  if (!folder) return fail(fmt::format("{}: {}", data_folder.string(), system_error_text(errno)));
  auto folder_locked = lock_folder(folder.get(), data_folder);
  if (!folder_locked) return std::unexpected(folder_locked.error());
  if (!*folder_locked && !locked_by_another_user(folder.get())) return std::nullopt;
  // Through another view of the folder (a FUSE mount of it) the lock above is the view's own, and a
  // window on the folder itself is not seen by it: its marker is.
  if (holder_marked(folder.get(), *folder_locked).kind != Holder::none) return std::nullopt;
  auto claimed = claim_in_own_folder(std::move(folder), data_folder);
  if (!claimed || !*claimed) return claimed;
  Held& held = **claimed;
  auto lock = lock_in(held.folder.get(), kLockName, data_folder / kLockName);
  if (!lock) return std::unexpected(lock.error());
  if (!*lock) return std::nullopt;
  held.lock = std::move(*lock);
  remove_earlier_socket(held.folder.get());
  // The folder is this program's from here on, whatever becomes of the sockets: a claim given up
  // for want of one would let every later start run beside this one.
  held.listen();
  auto marked = put_claim_marker(held, data_folder);
  if (!marked) return std::unexpected(marked.error());
  if (!*marked) return std::nullopt;
  return claimed;
}

}  // namespace

}  // namespace vantrel::platform::claiming

namespace vantrel::platform {

using namespace claiming;

struct DesktopClaim::Impl {
  OnRequest on_request;
  OnClaimNote on_note;
  Held held;
  std::filesystem::path folder;  // how held.folder's files are reached
  UniqueFd wake;                 // an eventfd: written when the claim stops answering, and by the destructor
  std::thread thread;
  // Guards closing (a request is answered and handed on whole, or not at all) and what the claim's
  // thread changes of held while it runs.
  mutable std::mutex answering;
  bool closing = false;
  // The callers of a restart taken, waiting to hear how it went; none are kept while they are handed
  // to the new program (handing_over).
  RestartCallers restart_callers;
  bool handing_over = false;

  bool folder_removed() const {
    struct stat own {};
    return ::fstat(held.folder.get(), &own) == 0 && own.st_nlink == 0;
  }

  void answer_caller(int listener) {
    UniqueFd peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer || !same_user(peer.get())) return;
    const std::string line =
        read_line(peer.get(), std::chrono::steady_clock::now() + std::chrono::seconds(2));
    const auto asked = request_of(line);
    if (!asked) return;
    // A program that began to close would take the request and show nothing: the caller is dropped
    // instead, and looks for the folder to come free. So is a restart's caller while the callers are
    // handed to the new program, which it calls next.
    std::lock_guard lock(answering);
    if (closing || (asked->request == DesktopRequest::restart && handing_over)) return;
    // Read through the folder this program holds: a caller on a copy of it left its token in the copy.
    if (!asked->token.empty() && !holds_token(held.folder.get(), asked->token)) {
      (void)send_text(peer.get(), kElsewhere);
      return;
    }
    // Answered first: a restart may replace this process before another line could be written. A
    // restart on a removed folder is handed on all the same, and refused there as the page's would be.
    const bool removed = asked->request == DesktopRequest::restart && folder_removed();
    if (asked->request == DesktopRequest::restart && !removed) {
      if (send_text(peer.get(), fmt::format("{}{}", kTaken, kRestartFollows)))
        restart_callers.add(std::move(peer));
    } else {
      (void)send_text(peer.get(), removed ? kFolderRemoved : kTaken);
    }
    on_request(asked->request);
  }

  void serve() {
    while (true) {
      // Without one of the sockets, poll passes over its negative descriptor. Between callers the
      // claim looks at its names again, and listens anew where one no longer leads to its socket.
      pollfd fds[3] = {{wake.get(), POLLIN, 0},
                       {held.listener.socket.get(), POLLIN, 0},
                       {held.place.socket.get(), POLLIN, 0}};
      const int got = ::poll(fds, 3, int(kLookAgainEvery.count()));
      if (got < 0 && errno != EINTR) return;
      if (got > 0 && fds[0].revents != 0) {
        // Callers still queued are dropped and later ones find no socket: they look at the folder again.
        std::lock_guard lock(answering);
        held.stop_listening();
        return;
      }
      if (got > 0 && fds[1].revents != 0) answer_caller(held.listener.socket.get());
      if (got > 0 && fds[2].revents != 0) answer_caller(held.place.socket.get());
      std::vector<ClaimNote> notes;
      {
        std::lock_guard lock(answering);
        held.listen();
        notes.swap(held.notes);
      }
      if (on_note)
        for (const auto& note : notes) on_note(note);
    }
  }
};

DesktopClaim::DesktopClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DesktopClaim::~DesktopClaim() {
  if (impl_->thread.joinable()) {
    const uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof one);
    impl_->thread.join();
  }
  // Before the locks go, so that no start meets the folder free and its marker naming this process.
  take_marker_off(impl_->held.folder.get());
  let_go_of_folder(impl_->held.folder.get());
}

RestartCallers DesktopClaim::take_restart_callers() {
  std::lock_guard lock(impl_->answering);
  impl_->handing_over = true;
  return std::move(impl_->restart_callers);
}

void DesktopClaim::give_back_restart_callers(RestartCallers callers) {
  std::lock_guard lock(impl_->answering);
  impl_->handing_over = false;
  impl_->restart_callers.add(std::move(callers));
}

void DesktopClaim::tell_restart_callers_not_made(std::string_view why) {
  RestartCallers callers;
  {
    std::lock_guard lock(impl_->answering);
    callers = std::move(impl_->restart_callers);
  }
  callers.not_restarted(why);
}

void DesktopClaim::stop_answering() {
  {
    std::lock_guard lock(impl_->answering);
    if (impl_->closing) return;
    impl_->closing = true;
  }
  const uint64_t one = 1;
  (void)!::write(impl_->wake.get(), &one, sizeof one);
}

void DesktopClaim::ending() {
  take_marker_off(impl_->held.folder.get());
}

const std::filesystem::path& DesktopClaim::folder() const {
  return impl_->folder;
}

std::string DesktopClaim::unreachable_because() const {
  std::lock_guard lock(impl_->answering);
  return impl_->held.unreachable_because;
}

Result<std::unique_ptr<DesktopClaim>> DesktopClaim::start_answering(std::unique_ptr<Impl> impl,
                                                                    const std::filesystem::path& data_folder,
                                                                    OnFolderRemoved on_removed) {
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC));
  if (!impl->wake) return fail(system_error_text(errno));
  impl->folder = hold_folder(impl->held.folder.get(), data_folder, std::move(on_removed));
  impl->thread = std::thread([raw = impl.get()] { raw->serve(); });
  return std::unique_ptr<DesktopClaim>(new DesktopClaim(std::move(impl)));
}

Result<std::unique_ptr<DesktopClaim>> DesktopClaim::take(const std::filesystem::path& data_folder,
                                                         OnRequest on_request, OnFolderRemoved on_removed,
                                                         OnClaimNote on_note) {
  auto claimed = claim(data_folder);
  if (!claimed) return std::unexpected(claimed.error());
  if (!*claimed) return std::unique_ptr<DesktopClaim>();
  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  impl->on_note = std::move(on_note);
  impl->held = std::move(**claimed);
  return start_answering(std::move(impl), data_folder, std::move(on_removed));
}

std::unique_ptr<DesktopClaim> DesktopClaim::take_handed_over(std::string_view named,
                                                             const std::filesystem::path& data_folder,
                                                             OnRequest on_request, OnFolderRemoved on_removed,
                                                             OnClaimNote on_note) {
  // Earlier builds name three (no place listener), four (the fourth their place listener, no claim in
  // the own folder) or five (the claim fifth). The sockets named (an earlier build's, at names every
  // user shares) are never kept: this program listens anew.
  int folder = -1, lock = -1, listener = -1, place = -1, claim = -1;
  (void)std::sscanf(std::string(named).c_str(), "%d %d %d %d %d", &folder, &lock, &listener, &place, &claim);
  // This build names its claim fourth; a fourth that is not a claim is a socket, let go below.
  if (claim <= STDERR_FILENO) std::swap(place, claim);
  const int handed[] = {folder, lock, listener, place, claim};
  // Whatever they turn out to be, none of them is for the children this program starts.
  for (int fd : handed)
    if (fd > STDERR_FILENO) (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
  for (int fd : {listener, place})
    if (fd > STDERR_FILENO) ::close(fd);
  const auto let_go = [&] {
    for (int fd : {folder, lock, claim})
      if (fd > STDERR_FILENO) ::close(fd);
    return nullptr;
  };
  // The folder handed over is trusted whatever its rights or its name now: only its descriptors are
  // tested. One refused is let go whole, so that nothing of it stays held, and unserved, beside the
  // claim this program then takes as any start does.
  if (handover_refused(folder, lock, claim)) return let_go();
  UniqueFd lock_file(lock > STDERR_FILENO && holds_lock_file(folder, lock) ? lock : -1);
  UniqueFd handed_claim(holds_claim(folder, claim) ? claim : -1);
  // What the old program handed over and no longer serves (a lock file removed meanwhile) is let go,
  // and not made again: the claim holds.
  if (!lock_file && lock > STDERR_FILENO) ::close(lock);
  if (!handed_claim && claim > STDERR_FILENO) ::close(claim);
  // An earlier build handed no claim: it is taken now, in the own folder.
  auto claimed = claim_in_own_folder(UniqueFd(folder), data_folder, std::move(handed_claim));
  if (!claimed || !*claimed) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->on_request = std::move(on_request);
  impl->on_note = std::move(on_note);
  Held& held = impl->held;
  held = std::move(**claimed);
  held.lock = std::move(lock_file);
  remove_earlier_socket(held.folder.get());
  held.listen();
  auto served = start_answering(std::move(impl), data_folder, std::move(on_removed));
  return served ? std::move(*served) : nullptr;
}

std::optional<std::string> DesktopClaim::why_not_handed_over() const {
  if (auto removed = claimed_folder_removed(impl_->folder)) return removed;
  if (auto refused =
          handover_refused(impl_->held.folder.get(), impl_->held.lock.get(), impl_->held.claim.get()))
    return fmt::format("the data folder {} cannot be handed to the new program: {}",
                       known_path(impl_->folder).string(), *refused);
  return std::nullopt;
}

Handover DesktopClaim::handover() const {
  const Held& held = impl_->held;
  // The sockets are not handed over: the new program listens anew at the same names, and callers
  // meanwhile find the claim held and call again. The claim is named fourth, where an earlier build
  // that names four takes a socket of its own and closes anything else: a window restarted into such a
  // build (a downgrade in place) so lets this build's claim go, and this build's starts find that
  // window out of reach at once instead of calling a socket no one listens at.
  Handover handover{.descriptors = {}, .variable = kHandedClaimVariable, .value = {}};
  handover.value = fmt::format("{} {} -1 {}", held.folder.get(), held.lock.get(), held.claim.get());
  for (const UniqueFd* fd : {&held.folder, &held.lock, &held.claim})
    if (*fd) handover.descriptors.push_back(fd->get());
  return handover;
}

}  // namespace vantrel::platform
