// The start check of each program of the program folder, as an update runs it before its swap,
// against a plain start of a trivial program: /bin/true started with its standard descriptors on
// /dev/null and waited for. Each is run a few times to warm the page cache, then `runs` times; the
// figures are printed as lines "name value unit": each check's median, its ratio to the plain
// start's median, and the share of the check's bound it used.
//
//   build/start_check_bench [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/start_check.hpp"
#include "test_paths.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWarmRuns = 3;

bool plain_start() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2})
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  char name[] = "/bin/true";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  const bool started = ::posix_spawn(&pid, name, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The median of `runs` timed calls of `start`, in milliseconds, after the warm ones; negative when
// a call failed.
double median_ms(const std::function<bool()>& start, int runs) {
  for (int i = 0; i < kWarmRuns; ++i)
    if (!start()) return -1;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto begun = Clock::now();
    if (!start()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
  }
  std::sort(times.begin(), times.end());
  return runs % 2 ? times[runs / 2] : (times[runs / 2 - 1] + times[runs / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const double plain = median_ms(plain_start, runs);
  if (plain <= 0) {
    std::fprintf(stderr, "start_check_bench: /bin/true did not start\n");
    return 1;
  }
  std::printf("plain_start_median %.2f ms\n", plain);
  struct Program {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Program programs[] = {
      {"vantrel", {}}, {"vantrel-invoke", {}}, {"vantrel-sip", {VANTREL_BINARY_DIR "/native-phone/ca.pem"}}};
  const double bound_ms = std::chrono::duration<double, std::milli>(platform::kStartCheckBound).count();
  for (const auto& program : programs) {
    const std::string path = std::string(VANTREL_BINARY_DIR "/") + program.name;
    const double checked = median_ms(
        [&] {
          return platform::check_program_starts(path, program.arguments, platform::kStartCheckBound)
              .has_value();
        },
        runs);
    if (checked < 0) {
      std::fprintf(stderr, "start_check_bench: %s did not pass its start check\n", program.name);
      return 1;
    }
    std::printf("start_check_%s_median %.2f ms\n", program.name, checked);
    std::printf("start_check_%s_to_plain_start %.1f x\n", program.name, checked / plain);
    std::printf("start_check_%s_share_of_bound %.4f %%\n", program.name, 100 * checked / bound_ms);
  }
  std::printf("runs %d\n", runs);
  return 0;
}
