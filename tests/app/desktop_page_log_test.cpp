#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "context/asset_table.hpp"
#include "features/registry.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/scratch_folder.hpp"
#include "scratch_desktop.hpp"
#include "shell/log.hpp"
#include "shell/run.hpp"
#include "support/gtk_host.hpp"
#include "support/text_files.hpp"
#include "support/xvfb.hpp"

namespace vantrel::shell::page_log {
namespace {

using testing::options_in;
using testing::start_on_embedded_interface;

// The text of the open log's current file; empty while there is none.
std::string log_file_text() {
  const auto folder = log::current_dir();
  if (!folder) return {};
  for (const auto& entry : std::filesystem::directory_iterator(*folder))
    if (entry.path().extension() == ".log") return vantrel::testing::read_text(entry.path());
  return {};
}

constexpr std::string_view kHeld = "sess.7f3a9c0d.access.plum-harbor.2291.b8e4";
constexpr std::string_view kMark = "page-line-mark";

// A page line of 4 MB, all of it a secret the program holds, sent through the bridge as the page sends
// it: the window answers the page's next command while the line is not yet written, and the line then
// reaches the log cut to its limit and masked. The log's echo is held by the windows' thread until that
// answer has come, so a line written anywhere else waits for it.
TEST(DesktopPageLog, AHugePageLineOfHeldSecretsLeavesTheWindowAnswering) {
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  auto made = vantrel::testing::gtk_host_on_xvfb();
  if (!made) GTEST_SKIP() << vantrel::testing::Xvfb::instance().problem();
  auto& host = *made;
  platform::testing::ScratchFolder scratch;

  log::mask_held_secret(kHeld);
  log::testing::reset();
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  log::testing::set_echo(echo);

  int states_answered = 0;
  int states_before_line = -1;
  bool line_answered = false;
  bool written_when_state_answered = false;
  std::string file;
  {
    Desktop desktop(host, options_in(scratch.path()));
    features::register_all_commands(desktop.commands());
    desktop.assemble();
    ASSERT_TRUE(start_on_embedded_interface(desktop));
    desktop.bridge()->set_answer_observer(
        [&](const std::string&, const std::string& name, bool, const std::string&) {
          host.post([&, name] {
            if (name == "log_lines") line_answered = true;
            if (name != "get_state") return;
            ++states_answered;
            if (states_before_line >= 0 && states_answered == states_before_line + 1)
              written_when_state_answered = log_file_text().find(kMark) != std::string::npos;
          });
        });
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] { return states_answered > 0; }))
        << "the page never loaded";

    states_before_line = states_answered;
    flockfile(echo);
    ASSERT_TRUE(host.run_script("main", fmt::format(R"JS(
      const message = "{} " + "{} ".repeat(Math.ceil(4 * 1024 * 1024 / {}));
      window.__vantrel_invoke("log_lines", JSON.stringify({{ lines: [{{ level: "info", message }}] }}));
      window.__vantrel_invoke("get_state", "{{}}");)JS",
                                                    kMark, kHeld, kHeld.size() + 1)));
    const bool answered =
        vantrel::testing::run_until(host, [&] { return states_answered > states_before_line; });
    funlockfile(echo);
    ASSERT_TRUE(answered) << "the window did not answer get_state after the long line";
    EXPECT_TRUE(line_answered);
    EXPECT_FALSE(written_when_state_answered) << "the line was written before the window answered";
    ASSERT_TRUE(vantrel::testing::run_until(host, [&] {
      return log_file_text().find(kMark) != std::string::npos;
    })) << "the line never reached the log";
    file = log_file_text();
  }
  log::testing::reset();
  std::fclose(echo);

  std::string expected = std::string(kMark) + " ";
  while (expected.size() < log::kMessageCharLimit) expected += "[redacted] ";
  expected.resize(log::kMessageCharLimit);
  expected = " INFO renderer " + expected + "\n";
  const auto at = file.find(" INFO renderer " + std::string(kMark));
  ASSERT_NE(at, std::string::npos) << file;
  EXPECT_EQ(file.substr(at, expected.size()), expected);
  EXPECT_EQ(file.find("plum-harbor"), std::string::npos);
}

}  // namespace
}  // namespace vantrel::shell::page_log
