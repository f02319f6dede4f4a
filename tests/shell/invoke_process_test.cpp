// The headless invoker as a separate process: a fresh data folder, settings that survive it, and
// the events it prints.
#include "support/invoke_process.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "shell_fixture.hpp"
#include "test_paths.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;

using vantrel::testing::ProcessRun;

// Puts data, state and configuration under root, so that runs given the same root share their
// settings and leave the user's own alone. The arguments carry their own single quotes around
// JSON, and the paths are quoted here the same way, so a single quote in root would break the
// command.
ProcessRun run_invoke(const fs::path& root, const std::string& args,
                      const fs::path& program = VANTREL_BINARY_DIR "/vantrel-invoke") {
  return vantrel::testing::run_program(program.string(),
                                       "--data-dir '" + (root / "data").string() + "' " + args,
                                       "XDG_STATE_HOME='" + (root / "state").string() +
                                           "' XDG_CONFIG_HOME='" + (root / "config").string() + "'");
}

using InvokeProcess = testing::ShellTest;

// Started with its standard output closed or read by no one, or with its standard error closed, the
// runner takes nothing meant for them into its log, writes no log line twice, and says when its
// answer could not be written.
TEST_F(InvokeProcess, ClosedOrAbandonedStandardStreamsTakeNothingIntoTheLog) {
  // GTEST_SKIP returns from the test body, so nothing below runs without the program.
  if (!fs::exists(VANTREL_BINARY_DIR "/vantrel-invoke")) GTEST_SKIP() << "vantrel-invoke is not built";
  using vantrel::testing::Stream;
  // The out text must equal the whole standard output, while err only has to occur somewhere in
  // the standard error.
  struct Case {
    const char* what;
    Stream output, error;
    // Both the snapshot answered and the event sent hold "sendGapSeconds"; the arguments do not.
    const char* command;
    const char* payload;
    int exit_code;
    const char* out;
    const char* err;
  };
  constexpr const char* kSettings = R"({"settings":{"pollSeconds":20}})";
  // A write to a pipe without a reader raises SIGPIPE, which ends a process by default. The
  // "Broken pipe" message and exit code 1 therefore also show that the runner outlives the signal
  // and gets to report the failure.
  const Case cases[] = {
      {"output closed", Stream::closed, Stream::kept, "get_state", kSettings, 1, "",
       "vantrel-invoke: the answer could not be written: Bad file descriptor\n"},
      {"output's reader gone", Stream::reader_gone, Stream::kept, "get_state", kSettings, 1, "",
       "vantrel-invoke: the answer could not be written: Broken pipe\n"},
      {"error closed", Stream::kept, Stream::closed, "update_settings", kSettings, 0, "null\n", ""},
      // The runner itself writes no line at start; the page's own lines give the log something to hold.
      {"error closed, lines logged", Stream::kept, Stream::closed, "log_lines",
       R"({"lines":[{"level":"info","message":"one line from the page"}]})", 0, "null\n", ""},
  };
  const fs::path log_file = root_ / "state" / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  for (const Case& c : cases) {
    // Each case needs a log of its own, or the checks below would read lines left by the case
    // before. The data and config folders stay, so settings carry over from case to case.
    std::error_code ignored;
    fs::remove_all(root_ / "state", ignored);
    // The arguments go as a list, so the JSON needs no shell quotes here. The env program sets the
    // variables and then becomes the runner, which inherits the closed or abandoned streams.
    const ProcessRun run = vantrel::testing::run_with_streams(
        {"env", "XDG_STATE_HOME=" + (root_ / "state").string(),
         "XDG_CONFIG_HOME=" + (root_ / "config").string(), VANTREL_BINARY_DIR "/vantrel-invoke", "--data-dir",
         (root_ / "data").string(), c.command, c.payload},
        c.output, c.error);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << ": " << run.err;
    const std::string log = testing::read_text(log_file);
    // The string_view makes this compare the text and not two pointers. Finding the page's line
    // proves that the log is really written, without which the absence checks below would say
    // little.
    if (c.command == std::string_view("log_lines")) {
      EXPECT_NE(log.find("one line from the page"), std::string::npos) << c.what << ": " << log;
    }
    // A newly opened file takes the lowest free descriptor, so with output or error closed at the
    // start the log file could land on 1 or 2 and receive the answer or the event. This key stands
    // in both and so would give that away.
    EXPECT_EQ(log.find("sendGapSeconds"), std::string::npos) << c.what << ": " << log;
    std::istringstream lines(log);
    std::set<std::string> seen;
    // The insert reports false for a line already seen, which is how a line written once as a log
    // line and again through standard error would show up.
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(seen.insert(line).second) << c.what << ": " << line;
  }
}

TEST_F(InvokeProcess, FreshStartThenSettingsThatOutliveTheProcess) {
  if (!fs::exists(VANTREL_BINARY_DIR "/vantrel-invoke")) GTEST_SKIP() << "vantrel-invoke is not built";
  const ProcessRun fresh = run_invoke(root_, "get_state");
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, std::string(testing::kFreshSnapshot) + "\n");

  // Both values are below what is accepted and come back raised: 3 becomes 15 and 4 becomes 5. The
  // answer goes to standard output, while the event with the new state is printed on standard
  // error.
  const ProcessRun update =
      run_invoke(root_, R"(update_settings '{"settings":{"pollSeconds":3,"sendGapSeconds":4}}')");
  EXPECT_EQ(update.exit_code, 0) << update.err;
  EXPECT_EQ(update.out, "null\n");
  EXPECT_NE(update.err.find(R"(event tw:state )"), std::string::npos) << update.err;
  EXPECT_NE(update.err.find(R"("pollSeconds":15)"), std::string::npos) << update.err;

  // This new process shares only the folders with the one before, so the raised values must have
  // been read back from disk.
  const ProcessRun again = run_invoke(root_, "get_state");
  EXPECT_NE(again.out.find(R"("pollSeconds":15,"sendGapSeconds":5)"), std::string::npos) << again.out;
}

TEST_F(InvokeProcess, LaunchAtLoginSwitchedOnByTheRunnerStartsTheDesktopProgram) {
  if (!fs::exists(VANTREL_BINARY_DIR "/vantrel-invoke")) GTEST_SKIP() << "vantrel-invoke is not built";
  // The runner from a folder whose name needs quoting in a desktop entry, under a name of its own.
  const fs::path folder = root_ / "My Apps";
  fs::create_directories(folder);
  std::error_code error;
  // A hard link is a second name for the same file, with no target that could lead back to the
  // build folder. It cannot cross file systems, hence the copy, which sets the same error
  // variable, so the assertion covers whichever step ran last.
  fs::create_hard_link(VANTREL_BINARY_DIR "/vantrel-invoke", folder / "vantrel-invoke", error);
  if (error) fs::copy_file(VANTREL_BINARY_DIR "/vantrel-invoke", folder / "vantrel-invoke", error);
  ASSERT_FALSE(error) << error.message();

  const fs::path entry_path = root_ / "config" / "autostart" / "com.tarnwick.vantrel.desktop";
  // Each switch is a run of its own, so the second and third calls work from the setting that the
  // run before them saved.
  const auto switch_to = [&](bool on) {
    const ProcessRun run = run_invoke(
        root_,
        R"(update_settings '{"settings":{"launchAtLogin":)" + std::string(on ? "true" : "false") + "}}'",
        folder / "vantrel-invoke");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "null\n");
  };
  // The entry must name "vantrel" beside the runner, within quotes because of the space in the
  // folder's name. No such file is created here, so the path is expected whether or not the
  // program exists.
  const auto expect_desktop_program = [&] {
    const std::string entry = testing::read_text(entry_path);
    EXPECT_NE(entry.find("\nExec=\"" + (folder / "vantrel").string() + "\"\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("vantrel-invoke"), std::string::npos) << entry;
  };
  switch_to(true);
  expect_desktop_program();

  // An entry that an older runner wrote for itself is written anew when the setting is switched on.
  switch_to(false);
  EXPECT_FALSE(fs::exists(entry_path));
  // Written while the setting is off, so the next switch is a real change from off to on and has
  // an existing file to replace.
  testing::write_text(entry_path, "[Desktop Entry]\nType=Application\nName=Vantrel\nExec=\"" +
                                      (folder / "vantrel-invoke").string() + "\"\n");
  switch_to(true);
  expect_desktop_program();
}

TEST_F(InvokeProcess, EmailPreviewsRunAsFromTheMainWindow) {
  if (!fs::exists(VANTREL_BINARY_DIR "/vantrel-invoke")) GTEST_SKIP() << "vantrel-invoke is not built";
  const ProcessRun made = run_invoke(root_, R"(create_email_preview '{"html":"<p>x</p>","remoteImages":false}')");
  EXPECT_EQ(made.exit_code, 0) << made.out << made.err;
  // A find result of 0 means that the answer begins with the id, not merely that it holds one.
  EXPECT_EQ(made.out.find(R"({"id":")"), 0u) << made.out;
  EXPECT_NE(made.out.find(R"("url":"email-preview://localhost/)"), std::string::npos) << made.out;
  // The id is not taken from the answer above, and this is a new process, yet revoking it still
  // succeeds with null.
  const ProcessRun revoked = run_invoke(root_, R"(revoke_email_preview '{"id":"a"}')");
  EXPECT_EQ(revoked.exit_code, 0) << revoked.out << revoked.err;
  EXPECT_EQ(revoked.out, "null\n");
}

TEST_F(InvokeProcess, WindowReadingCommandsRunAsFromTheMainWindow) {
  if (!fs::exists(VANTREL_BINARY_DIR "/vantrel-invoke")) GTEST_SKIP() << "vantrel-invoke is not built";
  struct Case {
    const char* args;
    int exit_code;
    const char* out;
  };
  // A refused command prints its message as a JSON string on standard output and exits with 1. The
  // phone commands are expected to stop for want of a sign-in, which a fresh data folder does not
  // have; the window command needs none and answers null.
  const Case cases[] = {
      {"native_phone_disconnect '{}'", 1, "\"Sign in to Vantrel before connecting a phone.\"\n"},
      {"native_phone_history '{\"offset\":0}'", 1, "\"Sign in to Vantrel before connecting a phone.\"\n"},
      {"set_window_ground '{\"r\":0,\"g\":0,\"b\":0}'", 0, "null\n"},
  };
  for (const auto& c : cases) {
    const ProcessRun r = run_invoke(root_, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

}  // namespace
}  // namespace vantrel::shell
