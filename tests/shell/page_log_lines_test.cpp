#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/log.hpp"
#include "shell_fixture.hpp"
#include "support/child_processes.hpp"

namespace vantrel::shell::testing::page_log {
namespace {

using PageLogLines = ShellTest;

// Another thread holds the log's echo stream, as a slow terminal would, until released: a line
// written meanwhile waits for it.
class HeldEcho {
 public:
  explicit HeldEcho(std::FILE* echo)
      : holder_([echo, this, go = release_.get_future()] {
          flockfile(echo);
          held_.set_value();
          go.wait();
          funlockfile(echo);
        }) {
    held_.get_future().wait();
  }
  ~HeldEcho() { release(); }
  void release() {
    if (!holder_.joinable()) return;
    release_.set_value();
    holder_.join();
  }

 private:
  std::promise<void> held_, release_;
  std::thread holder_;
};

// The file's lines without their timestamps.
std::vector<std::string> file_lines(const fs::path& path) {
  std::vector<std::string> lines;
  const std::string text = read_text(path);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    lines.push_back(line.substr(line.find(' ') + 1));
    at = end + 1;
  }
  return lines;
}

// The page's calls are answered while what they log cannot be written yet (the echo is held by another
// thread, as by a slow terminal); their lines are then written in the order sent, and every one of them
// is in the file once the log is closed.
TEST_F(PageLogLines, AnsweredAtOnceThenWrittenInOrderAndAllInTheFileAtClose) {
  log::open(root_ / "logs", "com.tarnwick.vantrel", "com.tarnwick.vantrel");
  HeldEcho held(echo_);

  auto answers = std::async(std::launch::async, [this] {
    std::vector<std::string> json;
    json.push_back(
        call("log_lines", R"({"lines":[{"level":"info","message":"one"},{"level":"warn","message":"two"}]})")
            .json);
    json.push_back(call("log_lines", R"({"lines":[{"level":"error","message":"three"}]})").json);
    return json;
  });
  // A bound only against a hang: the calls wait for nothing.
  const bool answered = answers.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  held.release();
  EXPECT_TRUE(answered) << "log_lines waited for its lines to be written";
  EXPECT_EQ(answers.get(), (std::vector<std::string>{"null", "null"}));

  log::close();
  EXPECT_EQ(file_lines(root_ / "logs" / "vantrel.log"),
            (std::vector<std::string>{"INFO renderer one", "WARN renderer two", "ERROR renderer three"}));
}

// A page that sends lines faster than the log can write them (here the log's thread is held): what
// waits stays within its bound, the lines past it are dropped, and once the waiting ones are written
// one line says how many were dropped; later lines are written again. Two runs of drops, two lines.
TEST_F(PageLogLines, LinesPastTheBoundAreDroppedAndSaidSoInOneLinePerRun) {
  log::open(root_ / "logs", "com.tarnwick.vantrel", "com.tarnwick.vantrel");
  // Just under 1 MiB each: 32 of them fit, whatever small record the queue keeps per line.
  constexpr std::size_t kLineBytes = (std::size_t{1} << 20) - 1024;
  constexpr int kFit = int(log::kPageLinesWaitingBytes >> 20);
  constexpr int kSent = kFit + 8;
  const auto line = [&](const std::string& name) {
    std::string message = name + " ";
    while (message.size() < kLineBytes) message += "filler ";
    message.resize(kLineBytes);
    return std::vector<log::RendererLine>{{"info", std::move(message)}};
  };
  std::vector<std::string> expected;
  for (const std::string run : {"first", "second"}) {
    {
      HeldEcho held(echo_);
      for (int i = 0; i < kSent; ++i) log::queue_renderer_lines(line(run + "-" + std::to_string(i)));
      EXPECT_LE(log::testing::page_lines_waiting_bytes(), log::kPageLinesWaitingBytes);
      EXPECT_GT(log::testing::page_lines_waiting_bytes(), log::kPageLinesWaitingBytes - 2 * kLineBytes);
    }
    log::flush();
    // Those that fit were kept, in order; every one after the first dropped is dropped too.
    for (int i = 0; i < kFit; ++i) expected.push_back("INFO renderer " + run + "-" + std::to_string(i));
    expected.push_back(fmt::format("WARN shell the log dropped {} page lines ({} bytes): more were waiting to "
                                   "be written than it keeps (32 MiB)",
                                   kSent - kFit, (kSent - kFit) * kLineBytes));
    log::queue_renderer_lines({{"info", run + "-after-the-drop"}});
    expected.push_back("INFO renderer " + run + "-after-the-drop");
  }
  log::close();
  std::vector<std::string> lines;
  for (const std::string& stored : file_lines(root_ / "logs" / "vantrel.log"))
    lines.push_back(stored.starts_with("INFO renderer ") ? stored.substr(0, stored.find(' ', 14)) : stored);
  EXPECT_EQ(lines, expected);
}

// Whether the thread `tid` of this process sleeps (waits on a lock, a condition or I/O).
bool sleeping(pid_t tid) {
  return vantrel::testing::state_in("/proc/self/task/" + std::to_string(tid) + "/stat") == 'S';
}

// The log's tail, as a diagnostics export reads it, holds the page's lines handed over before it was
// asked for, even while they still wait to be written.
TEST_F(PageLogLines, TheTailHoldsLinesHandedOverBeforeIt) {
  log::open(root_ / "logs", "com.tarnwick.vantrel", "com.tarnwick.vantrel");
  HeldEcho held(echo_);
  EXPECT_EQ(call("log_lines", R"({"lines":[{"level":"info","message":"handed over"}]})").json, "null");

  std::atomic<pid_t> reader{0};
  auto tail = std::async(std::launch::async, [&] {
    reader = static_cast<pid_t>(::syscall(SYS_gettid));
    return log::read_tail(300);
  });
  // The tail is read at once, or waits for the line; either way the echo is let go only then.
  while (tail.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
         (reader.load() == 0 || !sleeping(reader.load())))
    std::this_thread::yield();
  held.release();
  const auto lines = tail.get();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("INFO renderer handed over"), std::string::npos) << lines.back();
  log::close();
}

}  // namespace
}  // namespace vantrel::shell::testing::page_log
