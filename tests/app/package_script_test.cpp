// scripts/package against a stand-in for cmake whose "build" installs a runner that reports a
// version of the test's choosing, and a throw-away minisign key: a release is packed only when the
// runner reports the project's version, and its address is https or plain http on this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/json/reader.hpp"
#include "platform/scratch_folder.hpp"
#include "support/invoke_process.hpp"
#include "test_paths.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

class PackageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools());
    const auto made = run_program("minisign", "-G -W -p '" + (root() / "key.pub").string() + "' -s '" +
                                                  (root() / "key").string() + "'");
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  }

  fs::path root() const { return scratch_.path(); }
  fs::path tools() const { return root() / "tools"; }
  fs::path out() const { return root() / "dist"; }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms(0755));
  }

  // Runs the script with a build whose runner answers `plugin:app|version` with `reported`.
  testing::ProcessRun package(const std::string& reported, const std::string& url) {
    write(root() / "runner", "#!/bin/sh\necho '\"" + reported + "\"'\n");
    // Configuring writes the cache the script checks, building does nothing, installing lays out
    // the program folder with that runner.
    write(
        tools() / "cmake",
        "#!/bin/sh\n"
        "case \"$1\" in\n"
        "  -S) mkdir -p \"$4\" && echo 'VANTREL_TEST_UPDATE_KEY:BOOL=OFF' > \"$4/CMakeCache.txt\" ;;\n"
        "  --install) mkdir -p \"$4/lib/vantrel\" && printf '#!/bin/sh\\n' > \"$4/lib/vantrel/vantrel\" &&\n"
        "    chmod +x \"$4/lib/vantrel/vantrel\" && cp '" +
            (root() / "runner").string() +
            "' \"$4/lib/vantrel/vantrel-invoke\" ;;\n"
            "esac\n");
    return run_program(VANTREL_SOURCE_DIR "/scripts/package",
                       "--key '" + (root() / "key").string() + "' --url '" + url + "' --out '" +
                           out().string() + "' --build '" + (root() / "build").string() + "' </dev/null",
                       "PATH='" + tools().string() + "':\"$PATH\"");
  }

  platform::testing::ScratchFolder scratch_;
};

TEST_F(PackageScript, RefusesABuildThatReportsAnotherVersion) {
  const auto run = package("1.3.64", "https://updates.example.test/vantrel");
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  EXPECT_NE(
      run.err.find(
          "package: the built program reports version \"1.3.64\", but CMakeLists.txt says " VANTREL_VERSION
          "\n"),
      std::string::npos)
      << run.err;
  EXPECT_FALSE(fs::exists(out())) << "something was published";
}

// Plain http on this machine lets the release steps be tried against a local platform. The
// refusals come before anything is built.
TEST_F(PackageScript, TakesPlainHttpOnThisMachineOnly) {
  for (const char* url : {"http://updates.example.test/vantrel", "http://127.0.0.1.example.test/vantrel",
                          "ftp://127.0.0.1/vantrel", "https://"}) {
    const auto run = package(VANTREL_VERSION, url);
    EXPECT_EQ(run.exit_code, 2) << url << ": " << run.err;
    EXPECT_EQ(run.err, "package: the download address must be https, or http on this machine\n") << url;
    EXPECT_FALSE(fs::exists(out())) << url;
  }

  const std::string url = "http://127.0.0.1:8123/releases";
  const auto run = package(VANTREL_VERSION, url);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string name = "vantrel-" VANTREL_VERSION "-linux-x86_64.tar.gz";
  EXPECT_TRUE(fs::is_regular_file(out() / name));
  EXPECT_TRUE(fs::is_regular_file(out() / (name + ".minisig")));
  std::ifstream file(out() / "latest.json");
  std::ostringstream text;
  text << file.rdbuf();
  auto manifest = json::parse(text.str());
  ASSERT_TRUE(manifest) << text.str();
  EXPECT_EQ((*manifest)["version"], VANTREL_VERSION);
  EXPECT_EQ((*manifest)["platforms"]["linux-x86_64"]["url"], url + "/" + name);
}

}  // namespace
}  // namespace vantrel
