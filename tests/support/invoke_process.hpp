#pragma once

// Runs the headless command runner as a separate process and keeps what it printed.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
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

// The runner as the build left it.
inline ProcessRun run_invoke(const std::string& args, const std::string& environment = "") {
  return run_program(VANTREL_BINARY_DIR "/vantrel-invoke", args, environment);
}

}  // namespace vantrel::testing
