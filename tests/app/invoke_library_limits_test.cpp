// The libraries under the runner start threads and open wake-up pipes of their own when first used:
// the web engine's when the machine is described (a diagnostics export), GLib's when the session bus
// or the file manager is asked something (the credential store at sign-out and at the session's
// restore, the diagnostics file revealed). Under a thread or descriptor limit each command still
// answers, or the runner says in one sentence that it could not go on; it never ends by a signal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/scratch_folder.hpp"
#include "support/limited_invoke.hpp"

namespace {

using vantrel::testing::ProcessLimits;

struct Command {
  std::vector<std::string> arguments;
  // How the answer of a run that went through begins.
  std::string answer;
};

const Command kCommands[] = {
    {{"export_diagnostics", R"({"client":{}})"}, "\""},
    {{"sign_out"}, "null\n"},
    {{"get_state"}, "{"},
};

// A session bus that is named but not there: the credential store still asks it, through GLib.
const std::string kBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vantrel-test-bus";

void expect_answer_or_one_sentence(const ProcessLimits& limits, const std::vector<std::string>& environment,
                                   const std::string& what) {
  for (const Command& command : kCommands) {
    // A fresh user: nothing in the data folder yet.
    vantrel::platform::testing::ScratchFolder home;
    const auto run = vantrel::testing::run_invoke_limited(limits, home.path(), command.arguments, environment);
    if (!run) GTEST_SKIP() << "the runner cannot be run under a process limit here (as root, it is run as "
                              "another account, which must be able to run a program in the temporary folder)";
    const std::string named = command.arguments[0] + " with " + what;
    EXPECT_TRUE(vantrel::testing::ended_as_promised(*run)) << named;
    if (run->exit_code == 0) {
      EXPECT_TRUE(run->out.starts_with(command.answer)) << named << ": " << run->out;
    }
  }
}

TEST(InvokeUnderLibraryLimits, FewThreadsAnswerOrSayOneSentence) {
  for (const rlim_t threads : {4, 5, 6, 7}) {
    expect_answer_or_one_sentence({.threads = threads}, {}, std::to_string(threads) + " threads");
    expect_answer_or_one_sentence({.threads = threads}, {kBus}, std::to_string(threads) + " threads and a bus");
  }
}

TEST(InvokeUnderLibraryLimits, FewDescriptorsAnswerOrSayOneSentence) {
  for (const rlim_t files : {4, 5, 6, 7})
    expect_answer_or_one_sentence({.open_files = files}, {kBus}, std::to_string(files) + " descriptors and a bus");
}

}  // namespace
