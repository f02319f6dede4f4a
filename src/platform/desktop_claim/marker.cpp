#include "platform/desktop_claim/marker.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/files.hpp"
#include "platform/unique_fd.hpp"

namespace vantrel::platform::claiming {

namespace {

// The first line of the file `path`, or empty.
std::string first_line(const char* path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

std::string host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "this machine";
  return name;
}

std::string machine_id() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
    if (std::string id = first_line(path); !id.empty()) return id;
  return "host:" + host_name();
}

std::string pid_space_of(const std::string& process) {
  char target[128] = {};
  const ssize_t got = ::readlink(("/proc/" + process + "/ns/pid").c_str(), target, sizeof target - 1);
  return got > 0 ? std::string(target, size_t(got)) : std::string();
}

// The start of the process `process` (as /proc names it), in clock ticks after boot; nothing when it
// cannot be looked at.
std::optional<unsigned long long> start_of(const std::string& process) {
  const std::string stat = first_line(("/proc/" + process + "/stat").c_str());
  // The name in parentheses may hold spaces and parentheses: the fields follow the last one.
  const size_t after = stat.rfind(')');
  if (after == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(after + 1));
  std::string field;
  // The state (the third field) comes first after the name; the start is the twenty-second.
  for (int i = 0; i < 19 && fields >> field;) ++i;
  unsigned long long started = 0;
  if (!(fields >> started)) return std::nullopt;
  return started;
}

// The process this one can see, in another pid namespace below its own, that `marker` names: started
// at the same tick, and numbered as the marker says in its innermost namespace; 0 when there is none.
pid_t seen_in_another_space(const ClaimMarker& marker) {
  const UniqueFd processes = open_folder("/proc");
  if (!processes) return 0;
  for (const std::string& process : folder_names(processes.get())) {
    if (process.find_first_not_of("0123456789") != std::string::npos) continue;
    if (start_of(process) != marker.started) continue;
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (!line.starts_with("NSpid:")) continue;
      const size_t last = line.find_last_of(" \t");
      if (last != std::string::npos && line.substr(last + 1) == std::to_string(marker.pid))
        return pid_t(std::stol(process));
    }
  }
  return 0;
}

// Whether the process `pid` (as this one numbers it) is a Vantrel of this user's.
bool vantrel_of_this_user(pid_t pid) {
  const auto process = process_seen(pid);
  return process && process->user == ::geteuid() && is_vantrel(*process);
}

std::string text_of(const ClaimMarker& marker) {
  return fmt::format(
      "program vantrel\nhost {}\nmachine {}\nboot {}\npid-namespace {}\npid {}\nstarted {}\nsocket "
      "{}\nlistens {}\n",
      marker.host, marker.machine, marker.boot, marker.pid_space, marker.pid, marker.started, marker.socket,
      marker.listens);
}

}  // namespace

ClaimMarker marker_of_this_process(const std::string& socket, const std::string& listens) {
  ClaimMarker marker;
  marker.host = host_name();
  marker.machine = machine_id();
  marker.boot = first_line("/proc/sys/kernel/random/boot_id");
  marker.pid_space = pid_space_of("self");
  marker.pid = ::getpid();
  marker.started = start_of("self").value_or(0);
  marker.socket = socket;
  marker.listens = listens;
  return marker;
}

std::optional<FoundMarker> find_marker(int folder) {
  FoundMarker found;
  if (::fstatat(folder, kMarkerName, &found.file, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return found;
  }
  // Only what this user can have written: the name may be another's to write in a shared folder.
  if (!S_ISREG(found.file.st_mode) || found.file.st_uid != ::geteuid() || found.file.st_size > 4096)
    return found;
  const UniqueFd file(
      ::openat(folder, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !same_file(info, found.file) ||
      info.st_size != found.file.st_size)
    return found;
  std::string text(size_t(info.st_size), '\0');
  if (::read(file.get(), text.data(), text.size()) != ssize_t(text.size())) return found;
  ClaimMarker marker;
  bool ours = false, numbered = false, whole = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string_view key(line.data(), space);
    const std::string value = line.substr(space + 1);
    if (key == "program")
      ours = value == "vantrel";
    else if (key == "host")
      marker.host = value;
    else if (key == "machine")
      marker.machine = value;
    else if (key == "boot")
      marker.boot = value;
    else if (key == "pid-namespace")
      marker.pid_space = value;
    else if (key == "pid")
      numbered = std::from_chars(value.data(), value.data() + value.size(), marker.pid).ec == std::errc();
    else if (key == "started")
      (void)std::from_chars(value.data(), value.data() + value.size(), marker.started);
    else if (key == "socket")
      marker.socket = value;
    else if (key == "listens")
      whole = !(marker.listens = value).empty();
  }
  // The socket is reached in the own folder by its name: a name that leads anywhere else is no
  // window's of this user.
  if (!ours || !numbered || !whole || marker.pid <= 0 || marker.machine.empty() || !plain_name(marker.socket))
    return found;
  found.marker = std::move(marker);
  return found;
}

std::optional<ClaimMarker> read_marker(int folder) {
  auto found = find_marker(folder);
  return found ? std::move(found->marker) : std::nullopt;
}

bool put_marker(int folder, const ClaimMarker& marker) {
  // Written whole under a name of its own, then linked to the marker's name, which fails when another
  // start's is there: no start reads half a marker, and of two at once one wins.
  const std::string temporary = fmt::format(".{}-{}", kMarkerName, ::getpid());
  (void)::unlinkat(folder, temporary.c_str(), 0);
  {
    const UniqueFd file(::openat(folder, temporary.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (!file || !write_all(file.get(), text_of(marker))) {
      (void)::unlinkat(folder, temporary.c_str(), 0);
      return true;  // the folder takes no file: the lock is the claim, as without a marker
    }
  }
  const bool linked = ::linkat(folder, temporary.c_str(), folder, kMarkerName, 0) == 0;
  const int error = errno;
  if (!linked && error != EEXIST) (void)::renameat(folder, temporary.c_str(), folder, kMarkerName);
  (void)::unlinkat(folder, temporary.c_str(), 0);
  return linked || error != EEXIST;
}

void take_marker_off(int folder) {
  const auto marker = read_marker(folder);
  if (marker && judge(*marker).holder == MarkedHolder::this_one) (void)::unlinkat(folder, kMarkerName, 0);
}

Judged judge(const ClaimMarker& marker) {
  const ClaimMarker self = marker_of_this_process({}, {});
  // The kernel's boot id is the machine's, whatever a container names itself: one shared is this
  // machine. Of this machine, no process outlives its boot.
  if (marker.boot != self.boot)
    return {marker.machine == self.machine ? MarkedHolder::gone : MarkedHolder::elsewhere};
  if (marker.pid_space == self.pid_space) {
    if (marker.pid == self.pid && marker.started == self.started) return {MarkedHolder::this_one};
    if (start_of(std::to_string(marker.pid)) != marker.started || !vantrel_of_this_user(marker.pid))
      return {MarkedHolder::gone};
    return {MarkedHolder::alive, marker.pid};
  }
  const pid_t seen = seen_in_another_space(marker);
  if (seen == 0) return {MarkedHolder::unseen};
  return vantrel_of_this_user(seen) ? Judged{MarkedHolder::alive, seen} : Judged{MarkedHolder::gone};
}

bool is_vantrel(const ProcessSeen& process) {
  return process.name.starts_with("vantrel");
}

std::string marked_holder_sentence(const ClaimMarker& marker) {
  return fmt::format(
      "Vantrel is already running on the machine {} (process {}) with this data folder, out of reach of "
      "this start. If no Vantrel runs there any more, remove the file {} from the data folder and start "
      "again.",
      marker.host, marker.pid, kMarkerName);
}

}  // namespace vantrel::platform::claiming
