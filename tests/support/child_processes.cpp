/*
 * Answers questions about running processes by reading the text the kernel keeps under /proc.
 * Lookups by parent, group or name go through one scan that parses each process's stat file and
 * then filters the result; questions about a known pid open that process's own files directly.
 * Nothing is kept between calls, so an answer describes the moment of reading and a process may
 * end right after it, or even between two reads within one call. A file that can't be opened reads
 * as empty text, which the parsers turn into a skipped entry or a "gone" value.
 */
#include "support/child_processes.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vantrel::testing {

namespace fs = std::filesystem;

namespace {

// Keeps the parent and group beside the public entry, so that both filters share one scan.
struct ListedProcess {
  ChildProcessEntry process;
  pid_t parent = 0;
  pid_t group = 0;
};

// Every process /proc lists now.
std::vector<ListedProcess> listed_processes() {
  std::vector<ListedProcess> listed;
  std::error_code error;
  for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
    const std::string pid = entry->path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry->path() / "stat");
    std::stringstream text;
    text << file.rdbuf();
    const std::string stat = text.str();
    // The name may hold spaces and parentheses: the fields after it follow the last ')'.
    const auto open = stat.find('('), close = stat.rfind(')');
    // A process that ended after the folder was listed gives empty text and is skipped here; the
    // length check also keeps substr below from throwing.
    if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size()) continue;
    // Skips ") ", so "7 (a) b) S 1 7" leaves "S 1 7": state S, parent 1, group 7.
    std::stringstream rest(stat.substr(close + 2));
    char state = '?';
    pid_t parent = 0, group = 0;
    rest >> state >> parent >> group;
    listed.push_back({{std::stoi(pid), stat.substr(open + 1, close - open - 1), state}, parent, group});
  }
  return listed;
}

}  // namespace

std::vector<ChildProcessEntry> children_of(pid_t parent) {
  std::vector<ChildProcessEntry> children;
  for (const auto& listed : listed_processes())
    if (listed.parent == parent) children.push_back(listed.process);
  return children;
}

std::vector<ChildProcessEntry> processes_in_group(pid_t group) {
  std::vector<ChildProcessEntry> members;
  for (const auto& listed : listed_processes())
    if (listed.group == group) members.push_back(listed.process);
  return members;
}

std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> pids;
  for (const auto& child : children_of(::getpid())) {
    // The kernel keeps 15 characters, so a longer name is cut before comparing and also matches
    // others that share its first 15.
    if (child.name == name.substr(0, 15)) pids.push_back(child.pid);
  }
  return pids;
}

char state_in(const fs::path& stat_file) {
  std::ifstream file(stat_file);
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // The name may hold spaces and parentheses: the fields after it follow the last ')'.
  const auto close = stat.rfind(')');
  // The 0 is the null character, not the digit.
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

char process_state(pid_t pid) {
  return state_in(fs::path("/proc") / std::to_string(pid) / "stat");
}

bool all_threads_sleep(pid_t pid) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    if (state_in(task.path() / "stat") != 'S') return false;
  }
  // For a process that is gone the loop runs over nothing; the error from opening its task folder
  // makes the answer false.
  return !error;
}

std::string describe_process(pid_t pid) {
  const fs::path process = fs::path("/proc") / std::to_string(pid);
  if (process_state(pid) == 0) return "process " + std::to_string(pid) + ": gone\n";
  std::string said = "process " + std::to_string(pid) + ":\n";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(process / "task", error)) {
    const auto line = [&](const char* file) {
      std::ifstream in(task.path() / file);
      std::string text;
      std::getline(in, text);
      return text;
    };
    said += "  thread " + task.path().filename().string() + " " + line("comm") + ": " +
            std::string(1, state_in(task.path() / "stat")) + " in " + line("wchan") + "\n";
  }
  return said;
}

bool signal_is(pid_t pid, int signal, SignalAction action) {
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  const std::string field = action == SignalAction::caught ? "SigCgt:" : "SigIgn:";
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(field)) continue;
    const unsigned long long mask = std::stoull(line.substr(field.size()), nullptr, 16);
    // Bit 0 stands for signal 1, so signal 15 is bit 14, mask 4000 in hex. The signal must be at
    // least 1.
    return (mask >> (signal - 1) & 1) != 0;
  }
  return false;
}

long long bytes_read_by(pid_t pid) {
  std::ifstream file(fs::path("/proc") / std::to_string(pid) / "io");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("rchar:")) return std::stoll(line.substr(6));
  }
  return -1;
}

Memory memory_of(pid_t pid) {
  Memory memory;
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) memory.peak_kib = std::strtol(line.c_str() + 6, nullptr, 10);
    if (line.starts_with("VmRSS:")) memory.resident_kib = std::strtol(line.c_str() + 6, nullptr, 10);
  }
  // An ended but uncollected process has a status file without these two lines, so both values
  // stay -1 for it too.
  return memory;
}

bool process_listed(pid_t pid) {
  std::error_code error;
  return fs::exists(fs::path("/proc") / std::to_string(pid), error);
}

}  // namespace vantrel::testing
