// The README's uninstall command, run as it stands on an install in a scratch prefix: it goes through
// on an install that never updated as on one an update left its lock in, and leaves no file or link
// that the install or the program placed, only the folders they may share with other programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/scratch_folder.hpp"
#include "support/invoke_process.hpp"
#include "support/text_files.hpp"
#include "test_paths.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// The indented command after "To uninstall", its lines joined as the shell joins them, with every
// PREFIX standing for `prefix`.
std::string uninstall_command(const fs::path& prefix) {
  const std::string readme = testing::read_text(VANTREL_SOURCE_DIR "/README.md");
  const size_t intro = readme.find("\nTo uninstall");
  if (intro == std::string::npos) return {};
  std::istringstream lines(readme.substr(intro + 1));
  std::string line, command;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.empty() && command.empty()) continue;
    if (!line.starts_with("    ")) break;
    command += line.substr(4) + "\n";
  }
  const std::string quoted = "'" + prefix.string() + "'";
  for (size_t at = 0; (at = command.find("PREFIX", at)) != std::string::npos; at += quoted.size())
    command.replace(at, 6, quoted);
  return command;
}

TEST(ReadmeUninstall, RemovesWhatAnyInstallPlaced) {
  for (const bool updated : {false, true}) {
    SCOPED_TRACE(updated ? "an install that updated" : "an install that never updated");
    platform::testing::ScratchFolder scratch;
    const fs::path prefix = scratch / "prefix";
    const auto installed = testing::run_program(
        VANTREL_CMAKE_COMMAND, "--install '" VANTREL_BINARY_DIR "' --prefix '" + prefix.string() + "'");
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
    // What an update leaves beside the program folder once it is done.
    if (updated) std::ofstream(prefix / "lib/.vantrel-update.lock");

    const std::string command = uninstall_command(prefix);
    ASSERT_FALSE(command.empty()) << "no uninstall command in the README";
    const fs::path script = scratch / "uninstall.sh";
    std::ofstream(script) << command;
    const auto uninstalled = testing::run_program("/bin/sh", "'" + script.string() + "'");
    EXPECT_EQ(uninstalled.exit_code, 0) << command << uninstalled.err;
    EXPECT_EQ(uninstalled.err, "") << command;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
      EXPECT_TRUE(entry.is_directory() && !entry.is_symlink())
          << entry.path().lexically_relative(prefix) << " is left";
    }
  }
}

}  // namespace
}  // namespace vantrel
