/*
 * Opens the per-user folders that hold claims and sockets, and builds the names and socket
 * addresses used inside them. The openers that may create a folder make only its last component
 * through an open descriptor of the parent, while own_folders takes just what already exists. Both
 * yield an OwnFolder, whose shared descriptor address_in combines with a name derived from the
 * data folder's identity or path. No state is kept between calls, so a folder that was moved or
 * removed shows at the next one.
 */
#include "platform/desktop_claim/own_folders.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <system_error>
#include <utility>

#include "platform/files.hpp"

namespace vantrel::platform::claiming {

namespace {

// Whether the open folder `fd` is this user's, and no other user may enter it.
bool users_alone(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && folder_of_users_alone(info);
}

// The folder `path` names in the open folder `base`, made owner-only if missing, open; never through a
// link. Refused when it is not this user's; one of the user's that others may enter is narrowed.
Result<UniqueFd> open_own_folder_in(int base, const std::filesystem::path& path) {
  const auto failed = [&](int error) {
    return fail(fmt::format("{}: {}", path.string(), system_error_text(error)));
  };
  const std::string name = path.filename().string();
  if (::mkdirat(base, name.c_str(), 0700) != 0 && errno != EEXIST) return failed(errno);
  // A link or plain file under the name passes the EEXIST case above and fails here instead. The
  // checks that follow use the descriptor, so they judge the very folder that is returned, even if
  // the name is swapped meanwhile.
  UniqueFd own(::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!own || ::fstat(own.get(), &info) != 0) return failed(errno);
  if (info.st_uid != ::geteuid()) return fail(fmt::format("{} is another user's folder", path.string()));
  // Any group or other bit counts: 0755 & 077 leaves 055, so the mode is cut to 0700.
  if ((info.st_mode & 077) != 0 && ::fchmod(own.get(), 0700) != 0) return failed(errno);
  return own;
}

}  // namespace

std::optional<OwnFolder> open_runtime_own_folder(const Environment& environment) {
  const auto runtime = runtime_folder(environment);
  if (!runtime) return std::nullopt;
  const UniqueFd base(::open(runtime->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Every failure here becomes an empty result, which lets open_own_folder fall back to the cache
  // folder; only an error there reaches the caller.
  if (!base || !users_alone(base.get())) return std::nullopt;
  auto own = open_own_folder_in(base.get(), *runtime / kRuntimeFolderName);
  if (!own) return std::nullopt;
  return OwnFolder{std::make_shared<const UniqueFd>(std::move(*own)), *runtime / kRuntimeFolderName};
}

Result<OwnFolder> open_own_folder() {
  const Environment environment = process_environment();
  if (auto runtime = open_runtime_own_folder(environment)) return std::move(*runtime);
  return open_cache_own_folder(environment);
}

Result<OwnFolder> open_cache_own_folder(const Environment& environment) {
  const auto cache = cache_folder(environment);
  if (!cache) return std::unexpected(cache.error());
  std::error_code not_made;
  // The error is dropped because a folder still missing makes the open below fail, and that is
  // reported.
  std::filesystem::create_directories(*cache, not_made);
  // Unlike the runtime folder, the cache folder may itself be a link, and its rights are not
  // checked; those of the folder inside it are.
  const UniqueFd base(::open(cache->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base) return fail(fmt::format("{}: {}", cache->string(), system_error_text(errno)));
  auto own = open_own_folder_in(base.get(), *cache / kCacheFolderName);
  if (!own) return std::unexpected(own.error());
  return OwnFolder{std::make_shared<const UniqueFd>(std::move(*own)), *cache / kCacheFolderName};
}

bool still_there(const OwnFolder& own) {
  struct stat named {
  }, opened{};
  // A removed folder stays open through its descriptor, so only comparing it with what the path
  // names now reveals a removal or replacement.
  return ::stat(own.path.c_str(), &named) == 0 && ::fstat(own.fd->get(), &opened) == 0 &&
         same_file(named, opened);
}

std::vector<std::filesystem::path> own_folder_paths() {
  const Environment environment = process_environment();
  std::vector<std::filesystem::path> paths;
  if (const auto runtime = runtime_folder(environment)) paths.push_back(*runtime / kRuntimeFolderName);
  if (const auto cache = cache_folder(environment)) paths.push_back(*cache / kCacheFolderName);
  return paths;
}

std::vector<OwnFolder> own_folders(const std::filesystem::path& also) {
  std::vector<std::filesystem::path> paths = own_folder_paths();
  if (!also.empty() && std::find(paths.begin(), paths.end(), also) == paths.end()) paths.push_back(also);
  std::vector<OwnFolder> found;
  for (auto& path : paths) {
    UniqueFd own(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A folder that others may enter is skipped here, not narrowed as when opening it to hold a
    // claim.
    if (own && users_alone(own.get()))
      found.push_back(OwnFolder{std::make_shared<const UniqueFd>(std::move(own)), std::move(path)});
  }
  return found;
}

namespace {

std::string identity(const struct stat& info) {
  // Device 2049 and inode 131 give "2049:131", hence "folder-2049:131.lock" for the claim.
  return fmt::format("{}:{}", info.st_dev, info.st_ino);
}

}  // namespace

std::string claim_name(const struct stat& folder) {
  return fmt::format("folder-{}.lock", identity(folder));
}

std::string socket_name(const struct stat& folder) {
  return fmt::format("folder-{}.socket", identity(folder));
}

std::string place_name(const std::filesystem::path& data_folder) {
  std::error_code no_cwd;
  std::filesystem::path path = std::filesystem::absolute(data_folder, no_cwd).lexically_normal();
  if (no_cwd) return {};
  // "/home/u/data/" has no last component until its trailing slash is dropped this way; the root
  // still has none and yields an empty name.
  if (!path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  struct stat above {};
  if (name.empty() || ::stat(path.parent_path().c_str(), &above) != 0) return {};
  // A name that would make the socket's address too long is told apart by a digest of it.
  if (name.size() > 32)
    return fmt::format("in-{}-{:016x}.socket", identity(above), std::hash<std::string>{}(name));
  return fmt::format("in-{}-{}.socket", identity(above), name);
}

DesktopAddress address_in(const OwnFolder& own, std::string_view name) {
  DesktopAddress at;
  // The address goes through /proc/self/fd, which resolves only while the descriptor is open, so
  // the result shares its ownership.
  at.through = own.fd;
  at.address.sun_family = AF_UNIX;
  const std::string path = fmt::format("/proc/self/fd/{}/{}", own.fd->get(), name);
  const size_t length = std::min(path.size(), sizeof at.address.sun_path - 1);
  std::memcpy(at.address.sun_path, path.data(), length);
  at.length = socklen_t(offsetof(sockaddr_un, sun_path) + length + 1);
  return at;
}

bool someone_listens(const OwnFolder& own, const std::string& name) {
  const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const DesktopAddress at = address_in(own, name);
  // A socket file whose listener has ended refuses the connection, so the file's mere presence
  // does not count.
  return probe && (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&at.address), at.length) == 0 ||
                   errno == EAGAIN || errno == EINPROGRESS);
}

}  // namespace vantrel::platform::claiming
