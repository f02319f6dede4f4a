// The log closed for a program that was to take this one's place, and taken up again when that
// program could not be started.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/scratch_folder.hpp"
#include "shell/log.hpp"

namespace vantrel::log {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(LogReopen, TakesUpTheSameFileAfterTheCloseAndKeepsWhatWasWritten) {
  platform::testing::ScratchFolder folder;
  testing::reset();
  testing::set_echo(nullptr);
  testing::set_clock([]() -> std::int64_t { return 1'777'626'187'045; });
  constexpr std::string_view kBase = "com.tarnwick.vantrel";
  open(folder.path(), kBase, kBase);
  info("before the restart");
  close();
  info("while another program was to start");
  reopen();
  info("after it could not");
  reopen();  // a second call changes nothing
  info("and on");
  EXPECT_EQ(contents(folder / "vantrel.log"),
            "2026-05-01T09:03:07.045Z INFO shell before the restart\n"
            "2026-05-01T09:03:07.045Z INFO shell after it could not\n"
            "2026-05-01T09:03:07.045Z INFO shell and on\n");
  EXPECT_EQ(current_dir(), folder.path());
  testing::reset();
}

}  // namespace
}  // namespace vantrel::log
