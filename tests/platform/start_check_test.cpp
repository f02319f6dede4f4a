// The check that a program can replace this process, made before anything is stopped for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/relaunch.hpp"
#include "platform/scratch_folder.hpp"

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;

TEST(StartCheck, TellsWhatTheSystemRefusesAndRunsNothingOfWhatItAccepts) {
  testing::ScratchFolder scratch;
  const auto ran = scratch / "ran";
  struct Case {
    std::string name;
    std::string content;
    mode_t mode;
    std::string refusal;  // empty: it can start
  };
  const Case cases[] = {
      {"random bytes", std::string("\x7fX\x03\x91\xfe\x00\x12", 7) + std::string(500, '\x55'), 0755,
       "Exec format error"},
      {"a script whose interpreter is missing", "#!/nonexistent/sh\n", 0755, "No such file or directory"},
      {"a program not marked runnable", "#!/bin/sh\n", 0644, "Permission denied"},
      {"a script that would leave a mark", "#!/bin/sh\necho ran > '" + ran.string() + "'\n", 0755, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = scratch / "program";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << c.content;
    ASSERT_EQ(::chmod(program.c_str(), c.mode), 0);
    const auto checked = check_can_start(program, {"--an-argument"}, 10s);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.refusal);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(ran)) << "the checked program ran";
  EXPECT_FALSE(check_can_start(scratch / "missing", {}, 10s));
}

}  // namespace
}  // namespace vantrel::platform
