/*
 * Keeps a table of folders held open by descriptor and translates paths through "/proc/self/fd"
 * back to the names the user knows. Holding a folder adds an entry, and both lookups find it by
 * path prefix under one mutex. The removal check asks the descriptor itself, so a folder that was
 * merely moved does not count as removed.
 */
#include "platform/claimed_folder.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

namespace vantrel::platform {

namespace {

struct HeldFolder {
  int folder = -1;
  std::string reached_by;  // "/proc/self/fd/{folder}"
  std::filesystem::path known_as;
  OnFolderRemoved on_removed;
  bool told = false;
};

std::mutex held_mutex;  // guards held
// Pointers into this vector, as folder_of() returns them, hold only while the mutex is taken.
std::vector<HeldFolder> held;

// The held folder `path` lies in, and what follows it there; held_mutex is taken.
HeldFolder* folder_of(const std::filesystem::path& path, std::string_view& rest) {
  const std::string_view whole = path.native();
  for (auto& entry : held) {
    if (!whole.starts_with(entry.reached_by)) continue;
    rest = whole.substr(entry.reached_by.size());
    if (rest.empty()) return &entry;
    // A bare prefix match is not enough: "/proc/self/fd/12/a" also starts with "/proc/self/fd/1",
    // but "2/a" remains, so it is another descriptor's path.
    if (rest.front() != '/') continue;
    rest.remove_prefix(1);
    return &entry;
  }
  return nullptr;
}

}  // namespace

std::filesystem::path hold_folder(int folder, std::filesystem::path known_as, OnFolderRemoved on_removed) {
  HeldFolder entry{folder, fmt::format("/proc/self/fd/{}", folder), std::move(known_as),
                   std::move(on_removed)};
  // Copied before the entry is moved into the table.
  std::filesystem::path reached_by = entry.reached_by;
  std::lock_guard lock(held_mutex);
  // Descriptor numbers are reused, so an older entry under the same number is replaced, and its
  // `told` mark goes with it.
  std::erase_if(held, [&](const HeldFolder& h) { return h.folder == folder; });
  held.push_back(std::move(entry));
  return reached_by;
}

void let_go_of_folder(int folder) {
  std::lock_guard lock(held_mutex);
  std::erase_if(held, [&](const HeldFolder& h) { return h.folder == folder; });
}

std::filesystem::path known_path(const std::filesystem::path& path) {
  std::lock_guard lock(held_mutex);
  std::string_view rest;
  const HeldFolder* entry = folder_of(path, rest);
  if (entry == nullptr) return path;
  // Appending an empty rest would add a trailing slash to the name.
  return rest.empty() ? entry->known_as : entry->known_as / rest;
}

std::optional<std::string> claimed_folder_removed(const std::filesystem::path& path) {
  std::filesystem::path known_as;
  OnFolderRemoved tell;
  {
    std::lock_guard lock(held_mutex);
    std::string_view rest;
    HeldFolder* entry = folder_of(path, rest);
    struct stat info {};
    if (entry == nullptr || ::fstat(entry->folder, &info) != 0 || info.st_nlink != 0) return std::nullopt;
    known_as = entry->known_as;
    if (!entry->told) {
      // Marked under the lock, so two writers failing together cause one call; both still get the
      // sentence.
      entry->told = true;
      tell = entry->on_removed;
    }
  }
  // Told outside the lock: what it does (a line in the log) may take a moment.
  if (tell) tell(known_as);
  return fmt::format("the data folder {} was removed", known_as.string());
}

}  // namespace vantrel::platform
