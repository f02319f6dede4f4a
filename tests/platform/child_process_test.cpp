/*
 * Runs small system programs as real children to check how ChildProcess passes lines, arguments,
 * exit status and failures. Output arrives through callbacks, which Output gathers under a mutex
 * so that the test can block until enough lines or the end have come. Tests that only look at
 * starting, refusing or destroying pass empty handlers instead. The programs are named by absolute
 * path, so these must exist on the machine.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>

namespace vantrel::platform {
namespace {

// Collects what the reader thread hands over and lets the test wait for it.
class Output {
 public:
  // The handler keeps a pointer to this Output. The tests declare the Output before the child, so
  // the child is destroyed first and the pointer stays good.
  ChildProcess::LineHandler lines() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    };
  }
  ChildProcess::EndHandler end() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++ends_;
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for_lines(size_t count) {
    std::unique_lock lock(mutex_);
    // The end of the output also ends the wait: if 3 lines are wanted and the child stops after 2,
    // the caller gets those 2 and its comparison fails instead of hanging.
    changed_.wait(lock, [&] { return lines_.size() >= count || ends_ > 0; });
    return lines_;
  }
  std::vector<std::string> wait_for_end() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ends_ > 0; });
    return lines_;
  }
  int ends() {
    std::lock_guard lock(mutex_);
    return ends_;
  }

 private:
  std::mutex mutex_;  // guards lines_ and ends_
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  int ends_ = 0;
};

TEST(ChildProcess, EchoesLinesThroughCat) {
  Output output;
  auto child = ChildProcess::start("/bin/cat", {}, output.lines(), output.end());
  ASSERT_TRUE(child) << child.error().message;

  ASSERT_TRUE((*child)->write_line(R"({"cmd":"register","user":"1001"})"));
  ASSERT_TRUE((*child)->write_line(""));
  ASSERT_TRUE((*child)->write_line("third \xC3\xA9"));
  EXPECT_EQ(output.wait_for_lines(3),
            (std::vector<std::string>{R"({"cmd":"register","user":"1001"})", "", "third \xC3\xA9"}));

  (*child)->close_input();
  // With its input closed, cat reaches end of file and exits. Lines are kept after being read, so
  // the same 3 are still there.
  EXPECT_EQ(output.wait_for_end().size(), 3u);
  const ExitStatus status = (*child)->wait();
  EXPECT_EQ(status.code, 0);
  EXPECT_FALSE(status.signal.has_value());
  EXPECT_EQ((*child)->wait().code, 0) << "a second wait gives the same status";
  EXPECT_EQ(output.ends(), 1);
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedAndWithoutAShell) {
  Output output;
  auto child =
      ChildProcess::start("/bin/echo", {"one two", "$HOME", "; rm -rf /"}, output.lines(), output.end());
  ASSERT_TRUE(child);
  // echo joins its three arguments with spaces. A shell would have expanded $HOME and taken the
  // semicolon as the end of a command.
  EXPECT_EQ(output.wait_for_end(), std::vector<std::string>{"one two $HOME ; rm -rf /"});
  EXPECT_EQ((*child)->wait().code, 0);
}

TEST(ChildProcess, CarriageReturnsAndAnUnfinishedLastLine) {
  Output output;
  // The doubled backslashes leave the escapes for printf to turn into bytes, giving a, CR, LF, b,
  // LF, last. The CR is dropped with its line break, and "last" counts as a line without one.
  auto child = ChildProcess::start("/usr/bin/printf", {"a\\r\\nb\\nlast"}, output.lines(), output.end());
  ASSERT_TRUE(child);
  EXPECT_EQ(output.wait_for_end(), (std::vector<std::string>{"a", "b", "last"}));
}

TEST(ChildProcess, KillEndsItAndWritingAfterwardsFailsWithoutKillingUs) {
  Output output;
  auto child = ChildProcess::start("/bin/cat", {}, output.lines(), output.end());
  ASSERT_TRUE(child);
  (*child)->kill();
  // cat would go on reading its open input, so the signal is what lets this wait return.
  const ExitStatus status = (*child)->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_FALSE(status.code.has_value());
  output.wait_for_end();

  // The reader has gone: the write fails with the system's text instead of raising SIGPIPE.
  const auto written = (*child)->write_line("anyone there?");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Broken pipe");
  (*child)->kill();  // the pid is no longer ours: nothing is signalled
}

TEST(ChildProcess, RefusesALineWithALineBreak) {
  auto child = ChildProcess::start("/bin/cat", {}, {}, {});
  ASSERT_TRUE(child);
  const auto written = (*child)->write_line("two\nlines");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "A line for the child program holds a line break.");
}

TEST(ChildProcess, AMissingProgramFailsToStart) {
  auto child = ChildProcess::start("/nonexistent/vantrel-sip", {}, {}, {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, "Could not start /nonexistent/vantrel-sip: No such file or directory");
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid = 0;
  {
    auto child = ChildProcess::start("/bin/sleep", {"1000"}, {}, {});
    ASSERT_TRUE(child);
    pid = (*child)->pid();
  }
  // Reaped: the pid is no child of ours any more.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, DestroyingDoesNotWaitForAGrandchildHoldingTheOutput) {
  // The shell's background sleep inherits the output pipe and keeps it open after the shell is
  // killed, so the reader never sees the end of the output.
  Output output;
  // The shell prints the pid of its background sleep, then stays in wait, so it is still running
  // when the child is destroyed.
  auto child = ChildProcess::start("/bin/sh", {"-c", "sleep 1000 & echo $!; wait"}, output.lines(), {});
  ASSERT_TRUE(child);
  const auto lines = output.wait_for_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  const pid_t grandchild = static_cast<pid_t>(std::stol(lines[0]));
  child->reset();
  // Signalling succeeds only if the pid still exists, and it also clears away a sleep that would
  // outlast the test.
  EXPECT_EQ(::kill(grandchild, SIGKILL), 0) << "the grandchild was still running";
}

}  // namespace
}  // namespace vantrel::platform
