#include "platform/desktop_claim/lock_table.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform::claiming {

bool lock_table_lists(const struct stat& info) {
  const std::string at = fmt::format("{:02x}:{:02x}:{}", major(info.st_dev), minor(info.st_dev), info.st_ino);
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->" after the number.
    char kind[16] = {}, device[64] = {};
    int pid = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %d %63s", kind, &pid, device) != 3) continue;
    if (std::string_view(kind) == "FLOCK" && device == at && pid > 0) return true;
  }
  return false;
}

std::optional<SeenProcess> flock_holder_of_this_user(const struct stat& info, int judging) {
  const UniqueFd processes = open_folder("/proc");
  if (!processes) return std::nullopt;
  const std::string self = std::to_string(::getpid());
  for (const std::string& process : folder_names(processes.get())) {
    struct stat owner {};
    if (process.find_first_not_of("0123456789") != std::string::npos ||
        ::fstatat(processes.get(), process.c_str(), &owner, 0) != 0 || owner.st_uid != ::geteuid())
      continue;
    const UniqueFd descriptors(
        ::openat(processes.get(), (process + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!descriptors) continue;
    for (const std::string& fd : folder_names(descriptors.get())) {
      if (process == self && fd == std::to_string(judging)) continue;
      struct stat opened {};
      if (::fstatat(descriptors.get(), fd.c_str(), &opened, 0) != 0 || !same_file(opened, info)) continue;
      // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF" for each lock held through it.
      std::ifstream lines("/proc/" + process + "/fdinfo/" + fd);
      std::string line;
      bool holds = false;
      while (!holds && std::getline(lines, line))
        holds = line.starts_with("lock:") && line.find(" FLOCK ") != std::string::npos;
      if (!holds) continue;
      SeenProcess seen;
      seen.pid = std::stoi(process);
      std::ifstream(("/proc/" + process + "/comm").c_str()) >> seen.name;
      std::string stat;
      std::getline(std::ifstream("/proc/" + process + "/stat"), stat);
      const size_t after = stat.rfind(") ");
      seen.stopped = after != std::string::npos && after + 2 < stat.size() &&
                     (stat[after + 2] == 'T' || stat[after + 2] == 't');
      return seen;
    }
  }
  return std::nullopt;
}

}  // namespace vantrel::platform::claiming
