#pragma once

// Runs the headless command runner as a separate process and keeps what it printed.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.hpp"

namespace vantrel::testing {

struct ProcessRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// `program` is the path of the runner (a path without a single quote); `args` are shell words after
// its name; `environment` is prefixed as VAR='value' words.
inline ProcessRun run_program(const std::string& program, const std::string& args,
                              const std::string& environment = "") {
  char err_path[] = "/tmp/vantrel-invoke-err-XXXXXX";
  const int fd = mkstemp(err_path);
  if (fd >= 0) close(fd);
  const std::string command =
      environment + (environment.empty() ? "" : " ") + "'" + program + "' " + args + " 2>'" + err_path + "'";
  ProcessRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::ifstream err(err_path);
  std::ostringstream text;
  text << err.rdbuf();
  run.err = text.str();
  unlink(err_path);
  return run;
}

// What a program started by run_with_streams finds as its standard output or error.
enum class Stream {
  kept,         // a file, read back into the ProcessRun
  closed,       // no descriptor at all
  reader_gone,  // a pipe whose reading end was closed before the program started
};

// Runs `arguments` (the program first, looked up as the shell would) without a shell, with SIGPIPE at
// its default and its standard output and error as asked. A program ended by a signal gives 128 and
// the signal's number as its exit code, as the shell reports it.
inline ProcessRun run_with_streams(const std::vector<std::string>& arguments, Stream output, Stream error) {
  ProcessRun run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> ours;
  // The files that keep what the program writes to its standard output and error, when kept.
  std::string kept[2];
  const auto arrange = [&](int target, Stream stream, std::string& file) {
    if (stream == Stream::closed) {
      posix_spawn_file_actions_addclose(&actions, target);
      return;
    }
    int fd = -1;
    if (stream == Stream::kept) {
      char path[] = "/tmp/vantrel-stream-XXXXXX";
      fd = mkostemp(path, O_CLOEXEC);
      if (fd >= 0) file = path;
    } else if (int ends[2]; pipe2(ends, O_CLOEXEC) == 0) {
      close(ends[0]);
      fd = ends[1];
    }
    ours.push_back(fd);
    posix_spawn_file_actions_adddup2(&actions, fd, target);
  };
  arrange(STDOUT_FILENO, output, kept[0]);
  arrange(STDERR_FILENO, error, kept[1]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &pipe_only);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  for (int fd : ours)
    if (fd >= 0) close(fd);
  const auto read_back = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    unlink(path.c_str());
    return text.str();
  };
  if (!kept[0].empty()) run.out = read_back(kept[0]);
  if (!kept[1].empty()) run.err = read_back(kept[1]);
  return run;
}

// Starts the runner as the build left it with `arguments` after its name, only the variables of
// `environment` ("NAME=value"), and `out` and `err` as its standard output and error; the pid, or -1.
// The caller waits for it.
inline pid_t spawn_invoke(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  const std::string program = VANTREL_BINARY_DIR "/vantrel-invoke";
  std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (const auto& word : environment) envp.push_back(const_cast<char*>(word.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The runner as the build left it.
inline ProcessRun run_invoke(const std::string& args, const std::string& environment = "") {
  return run_program(VANTREL_BINARY_DIR "/vantrel-invoke", args, environment);
}

}  // namespace vantrel::testing
