#pragma once

// Runs the headless command runner under process limits (threads, open files, memory), the way a
// user's `ulimit` would start it, and keeps what it printed.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/invoke_process.hpp"

namespace vantrel::testing {

struct ProcessLimits {
  // Threads the runner may have, its main thread among them (RLIMIT_NPROC).
  std::optional<rlim_t> threads;
  // Descriptors it may hold, the three standard ones among them (RLIMIT_NOFILE).
  std::optional<rlim_t> open_files;
  // Bytes of address space (RLIMIT_AS), as `ulimit -v` sets it.
  std::optional<rlim_t> memory;
  // Seconds after which a runner still at work is ended by SIGALRM, so that a run that would wait
  // for ever ends the test with what it printed.
  std::optional<unsigned> seconds;
};

// What the runner finds as its standard error: by default a file, read back into the run. A descriptor
// of the test's (a pipe, a terminal) instead, left to the test; a terminal there can be made the
// controlling terminal of a session the runner leads.
struct StandardError {
  int fd = -1;
  bool controlling_terminal = false;
};

// Runs a copy of the runner kept in `home` with `arguments`, its home and XDG folders in `home`, the
// variables of `environment` ("NAME=value") added, under `limits`, with `error` as its standard error.
// As root the runner runs as an account of its own, which is given `home` and what is in it: only its
// own threads count against a thread limit, and a file without read rights is unreadable to it as to
// any user. Without root only a limit of one thread can be asked for, since the user's other
// processes count already. The files of `not_given`, in `home`, keep their owners: another user's
// files the test left among the account's. Nothing when the runner cannot be run so here.
std::optional<ProcessRun> run_invoke_limited(const ProcessLimits& limits, const std::filesystem::path& home,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment = {},
                                             const StandardError& error = {},
                                             const std::vector<std::filesystem::path>& not_given = {});

// The last line of what a run wrote to standard error, without its line break.
std::string last_line(const std::string& text);

// Whether the run ended as the runner promises whatever it was short of: exit 0, or exit 1 with the
// command's own refusal as its answer (one JSON text on one line) or with the runner's one line
// ("vantrel-invoke: ...") last on standard error; never by a signal. What the answer of exit 0 must
// be is the test's to check.
::testing::AssertionResult ended_as_promised(const ProcessRun& run);

}  // namespace vantrel::testing
