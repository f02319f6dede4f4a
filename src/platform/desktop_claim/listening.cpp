#include "platform/desktop_claim/listening.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/result.hpp"
#include "platform/desktop_claim/folder_lock.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace vantrel::platform::claiming {

namespace {

// A socket listening at `name` in the own folder, in place of whatever was there: only this user can
// have put anything there. A socket left there (by a program that ended) is taken off; anything else
// (a folder, a file) is set aside as the lock files are, and `notes` says so.
Result<Listening> listen_in(const OwnFolder& own, const std::string& name, std::vector<ClaimNote>& notes) {
  struct stat found {};
  if (::fstatat(own.fd->get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISSOCK(found.st_mode)) {
      (void)::unlinkat(own.fd->get(), name.c_str(), 0);
    } else {
      const std::filesystem::path path = own.path / name;
      const auto taken = set_aside(path, found, [](const struct stat&) { return false; });
      if (!taken) return std::unexpected(taken.error());
      if (*taken)
        notes.push_back({fmt::format("{} was {}, not this window's socket: {}", path.string(), (*taken)->was,
                                     (*taken)->kept_as ? "it was set aside as " + (*taken)->kept_as->string()
                                                       : std::string("it was removed")),
                         true});
    }
  }
  Listening listening;
  listening.socket.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const DesktopAddress at = address_in(own, name);
  if (!listening.socket ||
      ::bind(listening.socket.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) != 0 ||
      ::listen(listening.socket.get(), 4) != 0 ||
      ::fstatat(own.fd->get(), name.c_str(), &listening.file, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(system_error_text(errno));
  return listening;
}

}  // namespace

bool Listening::at(const OwnFolder& own, const std::string& name) const {
  struct stat now {};
  return socket && ::fstatat(own.fd->get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         same_file(now, file);
}

void Held::listen() {
  const std::filesystem::path was_in = own.path;
  if (move_if_needed()) listen_at_names();
  if (unreachable_because != told_unreachable) {
    if (!unreachable_because.empty())
      notes.push_back(
          {fmt::format("other starts on this data folder cannot reach this window: {}", unreachable_because),
           true});
    else
      notes.push_back(
          {fmt::format("other starts on this data folder reach this window in {} now", own.path.string())});
    told_unreachable = unreachable_because;
  } else if (unreachable_because.empty() && own.path != was_in) {
    notes.push_back(
        {fmt::format("other starts on this data folder reach this window in {} now", own.path.string())});
  }
}

bool Held::move_if_needed() {
  const auto runtime_path = runtime_folder(process_environment());
  const bool in_runtime = own.fd && runtime_path && own.path == *runtime_path / kRuntimeFolderName;
  const bool here = own.fd && still_there(own);
  if (here && in_runtime) return true;
  // Gone, or in the cache folder while the runtime folder may hold the claim again: where it still
  // cannot, the claim stays where it is.
  auto placed = lock_in_own_folder(claim_name, here);
  if (!placed || !placed->claim) {
    if (!placed && !here && own.fd)
      unreachable_because =
          fmt::format("its folder {} is gone: {}", own.path.string(), placed.error().message);
    return here;
  }
  // The claim keeps its number: a restart in place may have named it already.
  const int flags = ::fcntl(claim.get(), F_GETFD);
  if (!claim)
    claim = std::move(placed->claim);
  else if (::dup3(placed->claim.get(), claim.get(), (flags & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0) < 0)
    return here;
  // Nothing is left listening where no program answers any more: a caller there would wait.
  stop_listening();
  own = std::move(placed->own);
  place_wanted = true;
  return true;
}

void Held::listen_at_names() {
  if (!listener.at(own, socket_name)) {
    auto listening = listen_in(own, socket_name, notes);
    if (listening) {
      listener = std::move(*listening);
      unreachable_because.clear();
    } else {
      listener = {};
      unreachable_because = fmt::format("its socket could not listen: {}", listening.error().message);
    }
  }
  if (place_wanted && !place_name.empty() && !place.at(own, place_name)) {
    place = {};
    if (someone_listens(own, place_name)) {
      place_wanted = false;
    } else if (auto listening = listen_in(own, place_name, notes)) {
      place = std::move(*listening);
    }
  }
}

void Held::stop_listening() {
  if (listener.at(own, socket_name)) (void)::unlinkat(own.fd->get(), socket_name.c_str(), 0);
  if (place.at(own, place_name)) (void)::unlinkat(own.fd->get(), place_name.c_str(), 0);
  listener = {};
  place = {};
}

}  // namespace vantrel::platform::claiming
