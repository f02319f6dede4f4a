#include "platform/relaunch.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/scratch_folder.hpp"

namespace vantrel::platform {
namespace {

TEST(Relaunch, AFailedReplacementLeavesTheSignalsAsTheyWere) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  sigset_t blocked, mask_before, mask_after;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &blocked, &mask_before);

  const Failure failure = replace_process("/nonexistent/vantrel", {"--a"});
  EXPECT_EQ(failure.message, "No such file or directory");

  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  EXPECT_EQ(sigismember(&mask_after, SIGUSR2), 1);
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  ::sigaction(SIGPIPE, &before, nullptr);
}

// A program started beside this one leads a session of its own, gets the arguments as given and
// nothing of this process's standard streams.
TEST(Relaunch, StartsBesideInASessionOfItsOwn) {
  testing::ScratchFolder scratch;
  const auto report = scratch / "report";
  auto pid = start_detached("/bin/sh", {"-c",
                                        "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                                        "{ echo \"$streams\"; echo \"$1\"; test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ && echo leader; "
                                        "} > \"$2\"",
                                        "sh", "one argument", report.string()});
  ASSERT_TRUE(pid) << pid.error().message;
  int status = 0;
  ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream file(report);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "/dev/null\n/dev/null\n/dev/null\none argument\nleader\n");
}

TEST(Relaunch, OwnArgumentsAreThisProcesssArguments) {
  auto arguments = own_arguments();
  ASSERT_TRUE(arguments);
  // ctest runs each test with its filter.
  bool filtered = false;
  for (const auto& argument : *arguments) filtered = filtered || argument.starts_with("--gtest_filter=");
  EXPECT_TRUE(filtered);
}

}  // namespace
}  // namespace vantrel::platform
