// The program as `cmake --install` lays it out, run from there: its folder, links, icons and desktop
// entry; a start from the entry's Exec line that finds the phone engine in the installed folder;
// restarts from the runner and from a window; an update from the runner, with and without a window
// open; what a killed update left, gone at the next start; what the run command builds beside the
// desktop program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/installed_program_fixture.hpp"
#include "context/asset_table.hpp"
#include "context/config.hpp"
#include "context/context.hpp"
#include "features/registry.hpp"
#include "platform/child_process.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/unique_fd.hpp"
#include "shell/run.hpp"
#include "shell/startup.hpp"
#include "support/child_processes.hpp"
#include "support/fake_platform.hpp"
#include "support/folder_snapshot.hpp"
#include "support/invoke_process.hpp"
#include "support/minisign_signer.hpp"
#include "support/owner.hpp"
#include "support/tar_builder.hpp"
#include "support/text_files.hpp"
#include "support/wait.hpp"
#include "support/xvfb.hpp"
#include "test_paths.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::InstalledProgram;
using testing::marking_program;
using testing::programs_under;
using testing::read_text;
using testing::run_program;
using testing::signed_as;
using testing::UpdateService;

std::map<std::string, std::string> desktop_entry(const fs::path& path) {
  std::map<std::string, std::string> keys;
  std::istringstream lines(read_text(path));
  for (std::string line; std::getline(lines, line);) {
    if (const size_t eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

struct Png {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

uint32_t big_endian(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
}

// Reads an 8-bit RGBA PNG whose rows are all unfiltered, as ours are written.
Png read_png(const fs::path& path) {
  const std::string bytes = read_text(path);
  Png png;
  std::string packed;
  if (!bytes.starts_with("\x89PNG\r\n\x1a\n")) return png;
  for (size_t at = 8; at + 8 <= bytes.size();) {
    const uint32_t length = big_endian(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "IHDR") {
      png.width = big_endian(bytes, at + 8);
      png.height = big_endian(bytes, at + 12);
    }
    if (type == "IDAT") packed += bytes.substr(at + 8, length);
    at += 12 + length;
  }
  std::string rows(size_t(png.height) * (1 + size_t(png.width) * 4), '\0');
  uLongf size = rows.size();
  if (uncompress(reinterpret_cast<Bytef*>(rows.data()), &size, reinterpret_cast<const Bytef*>(packed.data()),
                 packed.size()) != Z_OK)
    return {};
  for (uint32_t y = 0; y < png.height; ++y) {
    const size_t row = size_t(y) * (1 + size_t(png.width) * 4);
    if (rows[row] != 0) return {};
    png.rgba.insert(png.rgba.end(), rows.begin() + row + 1, rows.begin() + row + 1 + png.width * 4);
  }
  return png;
}

TEST_F(InstalledProgram, HoldsItsFolderLinksIconsAndDesktopEntry) {
  for (const char* file : {"vantrel", "vantrel-invoke", "vantrel-sip", "vantrel-sip-core.so", "native-phone/ca.pem"})
    EXPECT_TRUE(fs::is_regular_file(folder() / file)) << file;
  for (const char* program : {"vantrel", "vantrel-invoke"}) {
    const fs::path link = prefix() / "bin" / program;
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/vantrel") / program);
  }

  const Png small = read_png(prefix() / "share/icons/hicolor/32x32/apps/vantrel.png");
  const auto& window_icon = context::default_window_icon().rgba;
  EXPECT_EQ(small.width, 32u);
  EXPECT_EQ(small.rgba, std::vector<uint8_t>(window_icon.begin(), window_icon.end()));
  const Png large = read_png(prefix() / "share/icons/hicolor/128x128/apps/vantrel.png");
  ASSERT_EQ(large.width, 128u);
  ASSERT_EQ(large.rgba.size(), 128u * 128u * 4u);
  EXPECT_EQ(large.rgba[3], 0);                             // a transparent corner
  EXPECT_EQ(large.rgba[(64 * 128 + 20) * 4 + 3], 0xFF);    // the disc
  EXPECT_EQ(large.rgba[(42 * 128 + 39) * 4 + 0], 0xFF);    // the left stroke of the "V"

  const fs::path entry = prefix() / "share/applications/vantrel.desktop";
  auto keys = desktop_entry(entry);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "Vantrel");
  EXPECT_FALSE(keys["Comment"].empty());
  EXPECT_EQ(keys["Exec"], "\"" + (prefix() / "bin/vantrel").string() + "\"");
  EXPECT_EQ(keys["Icon"], "vantrel");
  EXPECT_FALSE(keys["Categories"].empty());
  // The class the desktop program gives its windows.
  EXPECT_EQ(keys["StartupWMClass"], context::built_in_config().identity.product_name);

  const auto found = run_program("/bin/sh", "-c 'command -v desktop-file-validate'");
  if (found.exit_code != 0) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  const auto validated = run_program("desktop-file-validate", "'" + entry.string() + "'");
  EXPECT_EQ(validated.exit_code, 0) << validated.out << validated.err;
  EXPECT_EQ(validated.out, "");
}

// What the README's run command builds, asked of CMake without building it: scripts/run builds through
// scripts/build, run here with a cmake in front of the real one that configures a scratch folder for
// real (with CMake's file interface asked for its targets) and only notes what it was asked to build.
// Every program and file the window starts beside it is then beside the desktop program, as the
// program folder holds them. And the README's install, right after that build, places the whole
// program: the scratch build folder is given the programs, libraries and files that the targets asked
// for make (taken from this build, which made them) and nothing else, and the real `cmake --install`
// of it into a scratch prefix gives the program folder, the links, the desktop entry and the icons.
TEST(RunCommand, BuildsWhatTheWindowStartsBesideItAndTheReadmesInstallPlaces) {
  platform::testing::ScratchFolder scratch;
  const fs::path build = scratch / "build";
  const fs::path asked = scratch / "asked-to-build";
  fs::create_directories(scratch / "bin");
  const fs::path cmake = scratch / "bin/cmake";
  std::ofstream(cmake) << "#!/bin/sh\nif [ \"$1\" = --build ]; then printf '%s\\n' \"$@\" > '"
                       << asked.string() << "'; exit 0; fi\nexec '" VANTREL_CMAKE_COMMAND "' \"$@\"\n";
  fs::permissions(cmake, fs::perms(0755));
  fs::create_directories(build / ".cmake/api/v1/query");
  std::ofstream(build / ".cmake/api/v1/query/codemodel-v2");

  const auto built = run_program(VANTREL_SOURCE_DIR "/scripts/build", "'" + build.string() + "'",
                                 "PATH='" + (scratch / "bin").string() + ":" + std::getenv("PATH") + "'");
  ASSERT_EQ(built.exit_code, 0) << built.out << built.err;
  std::vector<std::string> arguments;
  std::istringstream lines(read_text(asked));
  for (std::string line; std::getline(lines, line);) arguments.push_back(line);
  ASSERT_GE(arguments.size(), 2u) << read_text(asked);
  EXPECT_EQ(arguments[1], build.string());
  std::vector<std::string> targets;
  const auto named = std::find(arguments.begin(), arguments.end(), "--target");
  for (auto it = named == arguments.end() ? named : named + 1; it != arguments.end() && !it->starts_with("-");
       ++it)
    targets.push_back(*it);
  ASSERT_FALSE(targets.empty()) << read_text(asked);

  // The targets CMake knows, by id, and everything those asked for need built first.
  const fs::path reply = build / ".cmake/api/v1/reply";
  fs::path index;
  for (const auto& entry : fs::directory_iterator(reply))
    if (entry.path().filename().string().starts_with("index-")) index = entry.path();
  ASSERT_FALSE(index.empty());
  const Json codemodel = Json::parse(read_text(
      reply / Json::parse(read_text(index))["reply"]["codemodel-v2"]["jsonFile"].get<std::string>()));
  std::map<std::string, Json> by_id;
  std::map<std::string, std::string> id_of;
  for (const auto& target : codemodel["configurations"][0]["targets"]) {
    by_id[target["id"]] = Json::parse(read_text(reply / target["jsonFile"].get<std::string>()));
    id_of[target["name"]] = target["id"];
  }
  std::vector<std::string> pending;
  for (const auto& target : targets) {
    ASSERT_TRUE(id_of.contains(target)) << target;
    pending.push_back(id_of[target]);
  }
  std::set<std::string> needed;
  std::set<fs::path> programs;  // what those targets make: programs and libraries
  std::set<fs::path> made;      // and the files their commands make, in the build folder
  while (!pending.empty()) {
    const std::string id = pending.back();
    pending.pop_back();
    if (!needed.insert(id).second) continue;
    const Json& target = by_id[id];
    for (const auto& dependency : target.value("dependencies", Json::array()))
      pending.push_back(dependency["id"]);
    for (const auto& artifact : target.value("artifacts", Json::array()))
      programs.insert(build / artifact["path"].get<std::string>());
    // A file a custom command makes is named by its rule, "{file}.rule".
    for (const auto& source : target.value("sources", Json::array())) {
      const std::string path = source["path"];
      if (source.value("isGenerated", false) && path.ends_with(".rule"))
        made.insert(path.substr(0, path.size() - 5));
    }
  }
  for (const char* program : {"vantrel", "vantrel-sip", "vantrel-sip-core.so"})
    EXPECT_TRUE(programs.contains(build / program)) << program << " is not built beside the desktop program";
  // Placed when the build folder is configured.
  EXPECT_TRUE(fs::is_regular_file(build / "native-phone/ca.pem"));

  // Static libraries are linked into the programs already: no install takes them.
  for (const auto& file : programs)
    if (file.extension() != ".a") made.insert(file);
  for (const auto& file : made) {
    const fs::path in_build = file.lexically_relative(build);
    const fs::path from = fs::path(VANTREL_BINARY_DIR) / in_build;
    if (in_build.empty() || in_build.begin()->string() == ".." || !fs::is_regular_file(from) ||
        fs::exists(file))
      continue;
    fs::create_directories(file.parent_path());
    std::error_code error;
    fs::create_hard_link(from, file, error);
    if (error) fs::copy_file(from, file);
  }
  const fs::path prefix = scratch / "prefix";
  const auto installed = run_program(VANTREL_CMAKE_COMMAND,
                                     "--install '" + build.string() + "' --prefix '" + prefix.string() + "'");
  EXPECT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  for (const char* file : {"lib/vantrel/vantrel", "lib/vantrel/vantrel-invoke", "lib/vantrel/vantrel-sip",
                           "lib/vantrel/vantrel-sip-core.so", "lib/vantrel/native-phone/ca.pem",
                           "share/applications/vantrel.desktop", "share/icons/hicolor/32x32/apps/vantrel.png",
                           "share/icons/hicolor/128x128/apps/vantrel.png"})
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file << " is not installed";
  for (const char* link : {"bin/vantrel", "bin/vantrel-invoke"})
    EXPECT_TRUE(fs::is_symlink(prefix / link)) << link << " is not installed";
}

// The Exec line's program, unquoted.
fs::path exec_program(const std::string& exec) {
  if (exec.size() >= 2 && exec.front() == '"' && exec.back() == '"') return exec.substr(1, exec.size() - 2);
  return exec;
}

// A start-check variable left in the session's environment by hand asks nothing of it: no check made
// that value.
TEST_F(InstalledProgram, StartsFromItsDesktopEntryAndFindsItsPhoneEngineBesideIt) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  const testing::ScopedEnv left_by_hand(platform::kStartCheckVariable, "1");
  const auto keys = desktop_entry(prefix() / "share/applications/vantrel.desktop");
  const fs::path program = exec_program(keys.at("Exec"));
  auto started = platform::ChildProcess::start_with(program, {}, {.discard_stderr = true}, [](std::string_view) {});
  ASSERT_TRUE(started) << started.error().message;

  const size_t start = wait_for_log("vantrel 1.3.65 started from " + folder().string() + ", process ");
  ASSERT_NE(start, std::string::npos) << read_text(log_file());
  EXPECT_EQ(pid_at(start), (*started)->pid());
  const std::string engine = "phone engine: " + (folder() / "vantrel-sip").string() + " with " +
                             (folder() / "native-phone/ca.pem").string();
  EXPECT_NE(wait_for_log(engine, start), std::string::npos) << read_text(log_file());
  EXPECT_EQ(read_text(log_file()).find(VANTREL_BINARY_DIR), std::string::npos) << "the build folder was named";
}

// Switched on from the runner started through its bin/ link, launch at login names the desktop
// program in the program folder.
TEST_F(InstalledProgram, LaunchAtLoginNamesTheInstalledProgram) {
  const auto run = run_program((prefix() / "bin/vantrel-invoke").string(),
                               R"(update_settings '{"settings":{"appleID":"","pollSeconds":60,"sendGapSeconds":30,)"
                               R"("launchAtLogin":true,"encryptLocalData":false}}')");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto entry = desktop_entry(home_.path() / "config/autostart/com.tarnwick.vantrel.desktop");
  ASSERT_TRUE(entry.contains("Exec")) << run.err;
  EXPECT_EQ(entry.at("Exec"), "\"" + (folder() / "vantrel").string() + "\"");
}

TEST_F(InstalledProgram, RestartFromTheRunnerEndsItInOrderAndStartsTheDesktopProgram) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  const auto run = run_program((prefix() / "bin/vantrel-invoke").string(), "'plugin:process|restart'");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "null\n");

  // The runner's own lines say they are the runner's: they share the log with the window's.
  const size_t asked =
      wait_for_log("the command runner restarts the desktop program: " + (folder() / "vantrel").string());
  ASSERT_NE(asked, std::string::npos) << read_text(log_file());
  const size_t ended = wait_for_log(
      "the command runner restarts the desktop program: its state saved, its engines stopped, its log closed",
      asked);
  ASSERT_NE(ended, std::string::npos) << read_text(log_file());
  const size_t start = wait_for_log("vantrel 1.3.65 started from " + folder().string() + ", process ", ended);
  ASSERT_NE(start, std::string::npos) << read_text(log_file());
  const pid_t pid = pid_at(start);
  ASSERT_GT(pid, 0);
  EXPECT_NE(read_text(log_file()).find(", process " + std::to_string(pid) + ", no arguments\n", start),
            std::string::npos);
  ::kill(pid, SIGKILL);
}

// The child of the next test: the desktop on the parent's display, whose page asks for a restart
// as soon as it has called once. Restarted in place, the process goes on as the desktop program
// beside this test binary, with this process's arguments.
TEST(DesktopRestart, DISABLED_TheWindowThatRestarts) {
  auto host = platform::make_gtk_host();
  ASSERT_TRUE(host) << host.error().message;
  shell::Desktop desktop(**host);
  features::register_all_commands(desktop.commands());
  desktop.assemble();
  auto context =
      shell::build_context_on_own_thread([] { return context::generate_context(context::embedded_assets()); });
  ASSERT_TRUE(context && desktop.start(std::move(*context)));
  bool asked = false;
  desktop.bridge()->set_answer_observer([&](const std::string&, const std::string& name, bool, const std::string&) {
    (*host)->post([&, name] {
      if (asked || name != "get_state") return;
      asked = true;
      // The processes the window started (its web processes), for the parent to follow past the restart.
      std::ofstream children(fs::path(std::getenv("XDG_STATE_HOME")) / "children-before-restart");
      for (const auto& child : testing::children_of(::getpid())) children << child.pid << "\n";
      children.close();
      (void)(*host)->run_script("main", R"JS(window.__vantrel_invoke("plugin:process|restart", "{}");)JS");
    });
  });
  testing::Watchdog watchdog(**host);
  (*host)->run();
  FAIL() << "the restart did not replace this process";
}

TEST_F(InstalledProgram, RestartFromTheWindowStartsTheProgramAgainWithTheSameArguments) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  const std::vector<std::string> arguments{"--gtest_also_run_disabled_tests",
                                           "--gtest_filter=DesktopRestart.DISABLED_TheWindowThatRestarts",
                                           "--marker=restart me"};
  auto child = platform::ChildProcess::start_with(platform::current_executable().value(), arguments,
                                                  {.discard_stderr = true}, [](std::string_view) {});
  ASSERT_TRUE(child) << child.error().message;
  const pid_t pid = (*child)->pid();

  const size_t asked = wait_for_log("restarting: " VANTREL_BINARY_DIR "/vantrel");
  ASSERT_NE(asked, std::string::npos) << read_text(log_file());
  const size_t ended = wait_for_log("restarting: state saved, engines stopped, log closed", asked);
  ASSERT_NE(ended, std::string::npos) << read_text(log_file());
  const size_t start = wait_for_log("vantrel 1.3.65 started from " VANTREL_BINARY_DIR ", process ", ended);
  ASSERT_NE(start, std::string::npos) << read_text(log_file());
  EXPECT_EQ(pid_at(start), pid) << "restarted in place";
  // Both starts name the same process with the same arguments, summed up and never written.
  const std::string same = ", process " + std::to_string(pid) + ", " + shell::arguments_summary(arguments) + "\n";
  const std::string log = read_text(log_file());
  EXPECT_LT(log.find(same), asked) << log;
  EXPECT_NE(log.find(same, start), std::string::npos) << log;
  EXPECT_EQ(log.find("restart me"), std::string::npos) << log;

  // What the window had started before the restart ends with the old program and is collected by the
  // new one: nothing stays defunct.
  std::istringstream listed(read_text(home_.path() / "state" / "children-before-restart"));
  std::vector<pid_t> before;
  for (pid_t child = 0; listed >> child;) before.push_back(child);
  EXPECT_FALSE(before.empty());
  const auto still_there = [&] {
    return std::any_of(before.begin(), before.end(), [](pid_t child) { return testing::process_listed(child); });
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (still_there() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& child : testing::children_of(pid)) {
    EXPECT_TRUE(std::find(before.begin(), before.end(), child.pid) == before.end())
        << child.name << " " << child.pid << " (" << child.state << ") is left from before the restart";
  }
}

// A package whose program only says it started; started for its start check, it runs `check` first.
std::string new_program(const fs::path& marker, const std::string& check = "") {
  return testing::release_package("echo \"new program $#\" > '" + marker.string() + "'\n", "", check).gzip();
}

// The process ids written to `file`, one a line.
std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  std::istringstream lines(read_text(file));
  for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
  return pids;
}

// The update through the installed runner, as the interface drives it: the check offers the
// manifest's version, download_and_install swaps in the package signed with the key this build
// trusts (a throw-away one, through the test build's switch) and starts the new program, which
// says so in a marker. A package signed with another key changes nothing first. The new desktop
// program is started for its start check once, and what it starts there, in a session of its own,
// ends with the check.
TEST_F(InstalledProgram, UpdatesFromTheRunnerIntoTheNewProgram) {
  UpdateService service;
  testing::FakePlatform& fake = service.fake;
  const testing::MinisignSigner& signer = service.signer;
  const testing::MinisignSigner stranger;
  const fs::path marker = home_.path() / "new-program-started";
  const fs::path checks = home_.path() / "checks";
  const fs::path left = home_.path() / "left-by-the-check";
  const std::string package =
      new_program(marker, "echo checked >> '" + checks.string() + "'\nsetsid sh -c 'echo $$ >> \"$0\"; exec sleep 600' '" +
                              left.string() + "' &\nuntil [ -s '" + left.string() + "' ]; do sleep 0.01; done\n");
  const std::string url = fake.base_url() + "/files/vantrel-1.4.0.tar.gz";
  const auto serve = [&](const testing::MinisignSigner& key) {
    offer_update(fake, "1.4.0", url, signed_as(key, package, "1.4.0"));
  };
  fake.on("GET", "/files/vantrel-1.4.0.tar.gz").reply(200, package);
  const fs::path runner = prefix() / "bin/vantrel-invoke";
  const auto before = testing::snapshot_folder(folder());

  // The app service has no manifest (404): the CRM's is the one read.
  serve(stranger);
  const auto refused = run_program(runner.string(), "'plugin:updater|download_and_install'");
  EXPECT_EQ(refused.out, "\"The update is signed with another key than the one this program trusts.\"\n") << refused.err;
  EXPECT_EQ(testing::snapshot_folder(folder()), before);

  serve(signer);
  const auto offer = run_program(runner.string(), "'plugin:updater|check'");
  EXPECT_EQ(offer.exit_code, 0) << offer.err;
  EXPECT_EQ(
      offer.out,
      R"({"currentVersion":"1.3.65","date":"2026-12-15T09:00:00Z","notes":"New things.","rid":1,"version":"1.4.0"})"
      "\n");
  const auto installed = run_program(runner.string(), "'plugin:updater|download_and_install'");
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(installed.out, "null\n") << installed.err;
  EXPECT_EQ(read_text(folder() / "vantrel-invoke"), testing::answering_script("echo new runner\n"));
  EXPECT_FALSE(fs::exists(folder() / "vantrel-sip-core.so"));
  EXPECT_EQ(fs::read_symlink(prefix() / "bin/vantrel"), fs::path("../lib/vantrel/vantrel"));

  // The new desktop program was started, without arguments.
  // The shell makes the file before it writes the line: wait for the line's end.
  testing::wait_for_text(marker, "\n");
  EXPECT_EQ(read_text(marker), "new program 0\n");
  const size_t asked =
      wait_for_log("the command runner restarts the desktop program: " + (folder() / "vantrel").string());
  EXPECT_NE(asked, std::string::npos) << read_text(log_file());

  EXPECT_EQ(read_text(checks), "checked\n");
  ASSERT_FALSE(pids_in(left).empty());
  for (const pid_t pid : pids_in(left)) {
    EXPECT_TRUE(testing::wait_until([pid] {
      const char state = testing::process_state(pid);
      return state == 0 || state == 'Z';
    })) << "the start check left process "
        << pid << " running";
    ::kill(pid, SIGKILL);
  }
}

// The programs of a working release, by their place in the package: scripts for the desktop program
// and the runner, and the phone engine as built, with its SIP core and its CA file.
std::map<std::string, std::string> working_release() {
  return {{"vantrel", testing::answering_script("")},
          {"vantrel-invoke", testing::answering_script("")},
          {"vantrel-sip", read_text(VANTREL_BINARY_DIR "/vantrel-sip")},
          {"vantrel-sip-core.so", read_text(VANTREL_BINARY_DIR "/vantrel-sip-core.so")},
          {"native-phone/ca.pem", read_text(VANTREL_BINARY_DIR "/native-phone/ca.pem")}};
}

// A working release with `changes` made: a file's new content, or none to leave the file out.
std::string release_with(const std::map<std::string, std::optional<std::string>>& changes) {
  auto files = working_release();
  for (const auto& [name, content] : changes) {
    if (content) {
      files[name] = *content;
    } else {
      files.erase(name);
    }
  }
  testing::TarBuilder tar;
  tar.folder("native-phone");
  for (const auto& [name, content] : files) tar.file(name, content, name.ends_with(".pem") ? 0644 : 0755);
  return tar.gzip();
}

// A program of this machine that asks for a C library the machine does not have.
std::string needing_a_missing_library() {
  std::string program = read_text("/bin/true");
  for (size_t at = program.find("libc.so.6"); at != std::string::npos; at = program.find("libc.so.6", at))
    program.replace(at, 9, "libc.so.0");
  return program;
}

// The header of a program for another machine (64-bit ARM).
std::string for_another_machine() {
  std::string header(64, '\0');
  header.replace(0, 7,
                 "\x7f"
                 "ELF\x02\x01\x01");
  header[16] = 2;          // an executable
  header[18] = char(183);  // AArch64
  header[20] = 1;
  header[52] = 64;
  header[54] = 56;
  return header;
}

// The update's unpacked folder under its fixed name, where a sentence names it.
std::string unpacked_as_fixed(std::string text) {
  static const std::regex unpacked(R"(\.vantrel-new-[A-Za-z0-9]{6})");
  return std::regex_replace(text, unpacked, ".vantrel-new-XXXXXX");
}

// Signed packages that are not what the offer says, come the wrong way, or hold a program that does
// not start: each is refused with its sentence, and the program folder stays byte for byte as it
// was. A program that does not start is one the system will not start (no program at all, a script
// whose interpreter is missing, a program for another machine), one that ends before it says it can
// start (a library it needs missing, a wrapper whose program is missing, a script that fails), and a
// phone engine without its SIP core or its CA file.
TEST_F(InstalledProgram, RefusesASignedPackageThatIsNotWhatIsOfferedOrDoesNotStartAndChangesNothing) {
  UpdateService service;
  testing::FakePlatform& fake = service.fake;
  const testing::MinisignSigner& signer = service.signer;
  const std::string package = new_program(home_.path() / "new-program-started");
  const std::string path = "/files/vantrel.tar.gz";
  const std::string unpacked = (prefix() / "lib/.vantrel-new-XXXXXX").string();
  const std::string noise = "\x7fX" + std::string(4094, '\x55');
  const auto before = testing::snapshot_folder(folder());
  struct Case {
    std::string name;
    std::string package;
    std::string sentence;
    std::string version = "1.4.0";  // offered by the manifest
    std::string url;                // empty: the package's
    std::string signature;          // empty: signed as the offered version with the trusted key
    bool fetched = true;            // whether any byte of the package was asked for
  };
  const auto cannot_start = [](const std::string& program, const std::string& why) {
    return "The update package's " + program + " cannot be started: " + why + ".";
  };
  const Case cases[] = {
      {"the genuine 1.3.64 offered as 1.3.66", package,
       "The update package is signed as \"vantrel 1.3.64 linux-x86_64\", but only a package signed as "
       "\"vantrel "
       "1.3.66 linux-x86_64\" and newer than the running 1.3.65 is installed.",
       "1.3.66", "", signed_as(signer, package, "1.3.64")},
      {"a signature in minisign's legacy form", package,
       "The update's signature is in minisign's legacy form, which this program does not accept.", "1.4.0",
       "", signed_as(signer, package, "1.4.0", minisign::Form::plain), false},
      // The platform is on loopback, which allows plain http only to loopback.
      {"plain http to another host", package,
       "The update manifest's download address is not an https address.", "1.4.0",
       "http://192.0.2.1/vantrel.tar.gz", "", false},
      {"a vantrel that needs a library the machine lacks",
       release_with({{"vantrel", needing_a_missing_library()}}),
       cannot_start(
           "vantrel",
           "error while loading shared libraries: libc.so.0: cannot open shared object file: No such "
           "file or directory")},
      // Run so, on a display, the desktop program would open its window on the user's data folder.
      {"a vantrel that drops the start check's variable and starts the real program",
       release_with({{"vantrel", "#!/bin/sh\nunset " + std::string(platform::kStartCheckVariable) + "\nexec '" +
                                     VANTREL_BINARY_DIR "/vantrel' \"$@\"\n"}}),
       cannot_start("vantrel", "error while running Vantrel: no display could be opened for the windows")},
      {"a vantrel that starts the real program beside it, which is missing",
       release_with({{"vantrel", "#!/bin/sh\nexec \"$(dirname \"$0\")/vantrel-bin\" \"$@\"\n"}}),
       cannot_start("vantrel", "2: exec: " + unpacked + "/vantrel-bin: not found")},
      {"a vantrel script that fails", release_with({{"vantrel", "#!/bin/sh\nexit 1\n"}}),
       cannot_start("vantrel", "it ended with exit status 1")},
      {"a vantrel script whose interpreter is missing",
       release_with({{"vantrel", "#!/nonexistent/interpreter\necho ran\n"}}),
       cannot_start("vantrel", "No such file or directory")},
      {"a vantrel of no bytes", release_with({{"vantrel", ""}}),
       cannot_start("vantrel", "Exec format error")},
      {"a vantrel for another machine", release_with({{"vantrel", for_another_machine()}}),
       cannot_start("vantrel", "Exec format error")},
      {"a broken vantrel-invoke", release_with({{"vantrel-invoke", noise}}),
       cannot_start("vantrel-invoke", "Exec format error")},
      {"no vantrel-invoke", release_with({{"vantrel-invoke", std::nullopt}}),
       cannot_start("vantrel-invoke", "No such file or directory")},
      {"no vantrel-sip", release_with({{"vantrel-sip", std::nullopt}}),
       cannot_start("vantrel-sip", "No such file or directory")},
      {"a broken vantrel-sip", release_with({{"vantrel-sip", noise}}),
       cannot_start("vantrel-sip", "Exec format error")},
      {"no SIP core", release_with({{"vantrel-sip-core.so", std::nullopt}}),
       cannot_start(
           "vantrel-sip",
           unpacked + "/vantrel-sip-core.so: cannot open shared object file: No such file or directory")},
      {"a broken SIP core", release_with({{"vantrel-sip-core.so", noise}}),
       cannot_start("vantrel-sip", unpacked + "/vantrel-sip-core.so: invalid ELF header")},
      {"no CA file", release_with({{"native-phone/ca.pem", std::nullopt}}),
       cannot_start("vantrel-sip", "The phone's certificate file could not be read")},
  };
  // A display for the programs that do not know the check to find, were it handed on to them.
  (void)testing::Xvfb::instance().running();
  const std::string started_unpacked = "started from " + (prefix() / "lib/.vantrel-new-").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.on("GET", path).reply(200, c.package);
    offer_update(fake, c.version, c.url.empty() ? fake.base_url() + path : c.url,
                 c.signature.empty() ? signed_as(signer, c.package, c.version) : c.signature);
    fake.clear_requests();
    const auto refused = run_program((prefix() / "bin/vantrel-invoke").string(), "'plugin:updater|download_and_install'");
    EXPECT_EQ(unpacked_as_fixed(refused.out), Json(c.sentence).dump() + "\n") << refused.err;
    EXPECT_EQ(fake.count("GET", path), c.fetched ? 1u : 0u);
    // Compared whole, not printed: the folder holds the built programs.
    EXPECT_TRUE(testing::snapshot_folder(folder()) == before) << "the program folder changed";
    EXPECT_EQ(beside_the_folder(), std::vector<std::string>{".vantrel-update.lock"});
    // Nothing of the package ran on the user's data folder or wrote in their log.
    EXPECT_EQ(read_text(log_file()).find(started_unpacked), std::string::npos) << read_text(log_file());
    EXPECT_FALSE(fs::exists(home_.path() / "data/com.tarnwick.vantrel/desktop.lock"));
  }
}

// `sudo cmake --install --prefix ~/.local`: the prefix is the user's, the program folder root's. The
// user's update could swap the folders but never remove the old program's files; it is refused.
TEST_F(InstalledProgram, AnAdministratorsProgramFolderInTheUsersPrefixIsNotSwapped) {
  if (::geteuid() != 0) GTEST_SKIP() << "a program folder of another account than the runner's needs root to make";
  UpdateService service;
  testing::FakePlatform& fake = service.fake;
  const testing::MinisignSigner& signer = service.signer;
  const std::string package = new_program(home_.path() / "new-program-started");
  fake.on("GET", "/files/vantrel.tar.gz").reply(200, package);
  offer_update(fake, "1.4.0", fake.base_url() + "/files/vantrel.tar.gz", signed_as(signer, package, "1.4.0"));
  // The user (nobody) owns the prefix and the home; root keeps the program folder.
  ASSERT_TRUE(testing::give_to(prefix_.path(), testing::kNobody));
  ASSERT_TRUE(testing::give_to(home_.path(), testing::kNobody));
  ASSERT_TRUE(testing::give_to(folder(), 0));
  const auto before = testing::snapshot_folder(folder());

  const auto refused = run_program("setpriv", "--reuid=65534 --regid=65534 --clear-groups '" +
                                                  (prefix() / "bin/vantrel-invoke").string() +
                                                  "' 'plugin:updater|download_and_install'");
  EXPECT_EQ(refused.out, Json("Vantrel is installed in " + folder().string() +
                                 ", which this account cannot change: updates there are installed by an "
                                 "administrator.")
                                .dump() +
                             "\n")
      << refused.err;
  EXPECT_EQ(fake.count("GET", "/files/vantrel.tar.gz"), 0u);
  EXPECT_EQ(testing::snapshot_folder(folder()), before);
  struct stat owner {};
  ASSERT_EQ(::lstat(folder().c_str(), &owner), 0);
  EXPECT_EQ(owner.st_uid, 0u);
  EXPECT_EQ(beside_the_folder(), std::vector<std::string>{".vantrel-update.lock"});
}

// One desktop program per data folder: with a window open, a second start ends at once, a restart
// from the runner restarts that window's program in place, and an update from the runner makes it
// the new program; no second window program starts, and none goes on from the folder the update
// removed.
TEST_F(InstalledProgram, WithAWindowOpenTheRunnerRestartsAndUpdatesThatProgram) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  UpdateService service;
  testing::FakePlatform& fake = service.fake;
  const testing::MinisignSigner& signer = service.signer;
  auto window = platform::ChildProcess::start_with(prefix() / "bin/vantrel", {}, {.discard_stderr = true},
                                                   [](std::string_view) {});
  ASSERT_TRUE(window) << window.error().message;
  const pid_t pid = (*window)->pid();
  const std::string started = "vantrel 1.3.65 started from " + folder().string() + ", process ";
  const size_t first = wait_for_log(started + std::to_string(pid) + ",");
  ASSERT_NE(first, std::string::npos) << read_text(log_file());

  // A second start brings the first one's window to the front and ends.
  const auto second = run_program((prefix() / "bin/vantrel").string(), "");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.err.find("Vantrel is already running.\n"), std::string::npos) << second.err;
  EXPECT_EQ(programs_under(prefix()), std::vector<pid_t>{pid});

  const fs::path runner = prefix() / "bin/vantrel-invoke";
  const auto restarted = run_program(runner.string(), "'plugin:process|restart'");
  EXPECT_EQ(restarted.out, "null\n") << restarted.err;
  const size_t again = wait_for_log(started + std::to_string(pid) + ",", first + 1);
  ASSERT_NE(again, std::string::npos) << read_text(log_file());
  EXPECT_EQ(programs_under(prefix()), std::vector<pid_t>{pid});
  EXPECT_EQ(read_text(log_file()).find(started, again + 1), std::string::npos) << read_text(log_file());

  const fs::path marker = home_.path() / "new-program-started";
  const std::string package = marking_program(marker);
  const std::string url = fake.base_url() + "/files/vantrel-1.4.0.tar.gz";
  offer_update(fake, "1.4.0", url, signed_as(signer, package, "1.4.0"));
  fake.on("GET", "/files/vantrel-1.4.0.tar.gz").reply(200, package);
  const auto updated = run_program(runner.string(), "'plugin:updater|download_and_install'");
  EXPECT_EQ(updated.out, "null\n") << updated.err;
  // The shell makes the file before it writes the line: wait for the line's end.
  testing::wait_for_text(marker, "\n");
  // The window's own process became the new program, without arguments.
  EXPECT_EQ(read_text(marker), "new program " + std::to_string(pid) + " 0\n") << read_text(log_file());
  EXPECT_EQ(programs_under(prefix()), std::vector<pid_t>{});
}

// Windows open on two data folders, and an update from the runner on one of them: that folder's
// window restarts in place at the runner's request, and the other's finds its program folder
// replaced and restarts in place too. Neither goes on from the program the update removed.
TEST_F(InstalledProgram, AnUpdateRestartsTheWindowsOfEveryDataFolder) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  UpdateService service;
  testing::FakePlatform& fake = service.fake;
  const testing::MinisignSigner& signer = service.signer;
  auto first = open_window(log_file());
  ASSERT_TRUE(first);
  auto second = open_other_window();
  ASSERT_TRUE(second);

  const fs::path marker = home_.path() / "new-programs-started";
  const std::string package = marking_program(marker);
  const std::string url = fake.base_url() + "/files/vantrel-1.4.0.tar.gz";
  offer_update(fake, "1.4.0", url, signed_as(signer, package, "1.4.0"));
  fake.on("GET", "/files/vantrel-1.4.0.tar.gz").reply(200, package);
  const auto updated = run_program((prefix() / "bin/vantrel-invoke").string(),
                                   "--data-dir '" + (other_data() / "com.tarnwick.vantrel").string() +
                                       "' 'plugin:updater|download_and_install'");
  EXPECT_EQ(updated.out, "null\n") << updated.err;

  for (const auto& window : {first.get(), second.get()}) {
    const std::string line = "new program " + std::to_string(window->pid()) + " 0\n";
    EXPECT_NE(testing::wait_for_text(marker, line), std::string::npos) << read_text(marker);
  }
  EXPECT_EQ(programs_under(prefix()), std::vector<pid_t>{});
}

// A killed update leaves a partial download and a half-unpacked folder beside the program folder;
// the next start removes them, unless an update holds the lock and may still be using them.
TEST_F(InstalledProgram, AKilledUpdatesLeftoversGoAtTheNextStart) {
  const fs::path lib = prefix() / "lib";
  const auto before = testing::snapshot_folder(folder());
  fs::create_directories(lib / ".vantrel-new-a1b2c3/native-phone");
  std::ofstream(lib / ".vantrel-new-a1b2c3/vantrel") << "half a program";
  std::ofstream(lib / ".vantrel-download-x1y2z3") << "half a package";
  const fs::path runner = prefix() / "bin/vantrel-invoke";
  const auto beside = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(lib)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  {
    platform::UniqueFd update(
        ::open((lib / ".vantrel-update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(update.get(), LOCK_EX), 0);
    const auto run = run_program(runner.string(), "'plugin:app|version'");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(beside(), (std::vector<std::string>{".vantrel-download-x1y2z3", ".vantrel-new-a1b2c3",
                                                  ".vantrel-update.lock", "vantrel"}));
  }
  const auto run = run_program(runner.string(), "'plugin:app|version'");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(beside(), (std::vector<std::string>{".vantrel-update.lock", "vantrel"}));
  EXPECT_EQ(testing::snapshot_folder(folder()), before);
  // The log names what it removed.
  EXPECT_NE(read_text(log_file())
                .find("removed what an update left beside the program folder: "
                      ".vantrel-download-x1y2z3, .vantrel-new-a1b2c3\n"),
            std::string::npos)
      << read_text(log_file());
}

}  // namespace
}  // namespace vantrel
