/*
 * Works out the per-user folders the program uses, and answers who owns a folder, which folder
 * bars the way to a path, and where the running executable lies. The folder functions read
 * variables through the Environment they are given: absolute_variable rejects unusable values,
 * base_folder falls back to a default under HOME, and app_folder appends a checked application
 * identifier. They only put paths together and create nothing. The ownership questions go to the
 * file system instead, climbing from a path towards the root until stat gives an answer.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/files.hpp"

namespace vantrel::platform {
namespace {

// A field of the user database's entry for `uid`; nothing when it has none.
std::optional<std::string> user_entry(uid_t uid, char* passwd::*field) {
  // sysconf answers -1 when the system states no size, hence the fallback of 16384 bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->*field == nullptr) {
    return std::nullopt;
  }
  // The field points into `buffer`, which ends with this call, so the text is copied out.
  return std::string(found->*field);
}

std::optional<std::string> home_from_user_database() {
  return user_entry(::getuid(), &passwd::pw_dir);
}

// The value of an XDG base-directory variable when it is usable; an empty or relative value is
// invalid and must be ignored.
std::optional<std::filesystem::path> absolute_variable(const Environment& environment,
                                                       std::string_view name) {
  const std::optional<std::string> value = environment(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

Result<std::filesystem::path> base_folder(const Environment& environment, std::string_view variable,
                                          std::string_view default_under_home) {
  // HOME is read only when the variable gives no usable folder. With XDG_CACHE_HOME set to "cache"
  // (relative) and HOME to "/home/u", cache_folder gives "/home/u/.cache".
  if (auto folder = absolute_variable(environment, variable)) return *folder;
  const auto home = absolute_variable(environment, "HOME");
  if (!home) return fail("The home folder is not known: HOME is not set to an absolute path.");
  return *home / default_under_home;
}

Result<std::filesystem::path> app_folder(const Environment& environment, std::string_view variable,
                                         std::string_view default_under_home, std::string_view app_id) {
  // The identifier must add exactly one folder below the base: an empty one or "." would name the
  // base itself, ".." its parent, a leading "/" would make the path operator drop the base, and a
  // NUL would cut the path short in system calls.
  if (app_id.empty() || app_id == "." || app_id == ".." || app_id.find('/') != std::string_view::npos ||
      app_id.find('\0') != std::string_view::npos) {
    return fail("The application identifier \"" + std::string(app_id) + "\" cannot name a folder.");
  }
  auto base = base_folder(environment, variable, default_under_home);
  if (!base) return base;
  return *base / app_id;
}

}  // namespace

Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const std::string key(name);
    const char* value = std::getenv(key.c_str());
    // For HOME an empty value counts as unset here; other variables come back empty and are left
    // to absolute_variable to refuse. A relative HOME is passed on and refused there too.
    if (key == "HOME" && (value == nullptr || *value == '\0')) return home_from_user_database();
    if (value != nullptr) return std::string(value);
    return std::nullopt;
  };
}

Result<std::filesystem::path> data_folder(const Environment& environment, std::string_view app_id) {
  return app_folder(environment, "XDG_DATA_HOME", ".local/share", app_id);
}

Result<std::filesystem::path> log_folder(const Environment& environment, std::string_view app_id) {
  auto folder = app_folder(environment, "XDG_STATE_HOME", ".local/state", app_id);
  if (!folder) return folder;
  return *folder / "logs";
}

std::optional<std::filesystem::path> runtime_folder(const Environment& environment) {
  return absolute_variable(environment, "XDG_RUNTIME_DIR");
}

Result<std::filesystem::path> cache_folder(const Environment& environment) {
  return base_folder(environment, "XDG_CACHE_HOME", ".cache");
}

Result<std::filesystem::path> autostart_folder(const Environment& environment) {
  auto base = base_folder(environment, "XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / "autostart";
}

std::optional<FolderOwner> owner_of(const std::filesystem::path& folder) {
  // A relative name (the runner's --data-dir) is walked up to the root too, through the working folder.
  std::error_code unknown;
  const std::filesystem::path whole = std::filesystem::absolute(folder, unknown);
  if (unknown) return std::nullopt;
  // With only /home/u existing, /home/u/.local/share fails twice with ENOENT and the answer is
  // /home/u. The root must end the climb, since its parent is itself; an error such as EACCES ends
  // it too, because what lies there is then unknown.
  for (std::filesystem::path at = whole;; at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) {
      // Sticky and open to every user, as /tmp is: each keeps what they make there.
      if (S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0)
        return std::nullopt;
      return FolderOwner{at, info.st_uid};
    }
    if ((errno != ENOENT && errno != ENOTDIR) || !at.has_relative_path()) return std::nullopt;
  }
}

std::optional<FolderOwner> closed_folder_above(const std::filesystem::path& path) {
  std::error_code unknown;
  const std::filesystem::path whole = std::filesystem::absolute(path, unknown);
  struct stat info {};
  if (unknown || ::stat(whole.c_str(), &info) == 0 || errno != EACCES) return std::nullopt;
  // A folder that itself answers EACCES is hidden by one further up, so the climb goes on to the
  // first that stat can see. If /a/b denies passage, /a/b/c/d and /a/b/c both fail, and /a/b is
  // seen, fails the X_OK check and is returned.
  for (std::filesystem::path at = whole.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    if (::stat(at.c_str(), &info) != 0) {
      if (errno != EACCES) return std::nullopt;
      continue;
    }
    if (S_ISDIR(info.st_mode) && ::access(at.c_str(), X_OK) != 0) return FolderOwner{at, info.st_uid};
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> user_name(uid_t uid) {
  return user_entry(uid, &passwd::pw_name);
}

Result<std::filesystem::path> current_executable() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(system_error_text(errno));
    // readlink neither terminates its result nor reports a cut one. A length equal to the buffer's
    // may mean a cut path, so the buffer doubles and the link is read again.
    if (static_cast<size_t>(length) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

Result<std::filesystem::path> program_folder() {
  // Worked out once, on the first call; a failure is kept for later calls just as a path is.
  static const Result<std::filesystem::path> folder = []() -> Result<std::filesystem::path> {
    auto executable = current_executable();
    if (!executable) return executable;
    return executable->parent_path();
  }();
  return folder;
}

}  // namespace vantrel::platform
