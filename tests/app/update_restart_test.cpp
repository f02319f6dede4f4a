// Windows of the installed program restarting in place into what an update brought: a release whose
// desktop program does not start, something other than a file in place of the update lock, and a
// desktop program packaged as a script that starts the real one beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/installed_program_fixture.hpp"
#include "platform/desktop_programs.hpp"
#include "support/child_processes.hpp"
#include "support/folder_snapshot.hpp"
#include "support/xvfb.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::signed_as;

class UpdateRestart : public testing::InstalledProgram {
 protected:
  // An update from the installed runner on the other user's data folder, as its window's interface
  // would ask for it; the runner logs in a folder of its own, so each window's log holds only its
  // own lines. Its answer.
  testing::ProcessRun update_from_the_other_folder() const {
    testing::ScopedEnv state("XDG_STATE_HOME", (home_.path() / "runner-state").string());
    return testing::run_program((prefix() / "bin/vantrel-invoke").string(),
                                "--data-dir '" + (other_data() / "com.tarnwick.vantrel").string() +
                                    "' 'plugin:updater|download_and_install'");
  }

  // Offers `package` as release `version`, signed with the key the program trusts.
  static void serve_release(testing::UpdateService& service, const std::string& version,
                            const std::string& package) {
    const std::string path = "/files/vantrel-" + version + ".tar.gz";
    service.fake.on("GET", path).reply(200, package);
    offer_update(service.fake, version, service.fake.base_url() + path,
                 signed_as(service.signer, package, version));
  }
};

// A line that says a window's program folder was seen replaced and the window restarts for it.
constexpr std::string_view kRestartsForAnUpdate = "the program folder now holds another program";

size_t occurrences(const std::string& text, std::string_view what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Swaps in a copy of the program folder, as an update does in one step, whose `vantrel` is `script`
// and whose other files are the same files (links to them).
void swap_in_folder_with(const fs::path& folder, const std::string& script) {
  const fs::path next = folder.parent_path() / "vantrel-next";
  fs::remove_all(next);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::path copy = next / fs::relative(entry.path(), folder);
    if (entry.is_directory()) {
      fs::create_directories(copy);
    } else if (entry.path().filename() != "vantrel") {
      fs::create_directories(copy.parent_path());
      fs::create_hard_link(entry.path(), copy);
    }
  }
  std::ofstream(next / "vantrel") << script;
  fs::permissions(next / "vantrel", fs::perms(0755));
  ASSERT_EQ(::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE), 0);
}

// A release whose desktop program the system starts but which ends at once, as one does whose start
// fails after the exec, is refused before the swap with windows open: the program folder stays byte
// for byte as it was, and no window hears of it. Such a program swapped in by other means (a copy by
// hand) makes no window stop anything: each says in its own log why it could not restart and goes
// on. The good release after them restarts every window once, the one the runner asks and the one
// that finds out itself.
TEST_F(UpdateRestart, AReleaseThatCannotStartIsNotInstalledAndTheNextRestartsEveryWindowOnce) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  testing::UpdateService service;
  auto first = open_window(log_file());
  ASSERT_TRUE(first);
  auto second = open_other_window();
  ASSERT_TRUE(second);

  const auto before = testing::snapshot_folder(folder());
  serve_release(service, "1.4.0",
                testing::TarBuilder()
                    .file("vantrel", "#!/bin/sh\nexit 1\n", 0755)
                    .file("vantrel-invoke", testing::answering_script(""), 0755)
                    .file("vantrel-sip", testing::answering_script(""), 0755)
                    .gzip());
  const auto refused = update_from_the_other_folder();
  EXPECT_EQ(
      refused.out,
      Json("The update package's vantrel cannot be started: it ended with exit status 1.").dump() + "\n")
      << refused.err;
  // Compared whole, not printed: the folder holds the built programs.
  EXPECT_TRUE(testing::snapshot_folder(folder()) == before) << "the program folder changed";
  EXPECT_EQ(beside_the_folder(), std::vector<std::string>{".vantrel-update.lock"});
  // Neither window was asked to restart, nor saw its program folder change.
  for (const auto& log : {log_file(), other_log()}) {
    EXPECT_EQ(read_text(log).find("restart"), std::string::npos) << read_text(log);
  }

  const size_t first_before = read_text(log_file()).size();
  const size_t second_before = read_text(other_log()).size();
  swap_in_folder_with(folder(), "#!/nonexistent/interpreter\n");
  const std::string cannot_run = "Could not restart Vantrel: " + (folder() / "vantrel").string() +
                                 " cannot be run: No such file or directory.";
  EXPECT_NE(testing::wait_for_text(log_file(), cannot_run, first_before), std::string::npos)
      << read_text(log_file());
  EXPECT_NE(testing::wait_for_text(other_log(), cannot_run, second_before), std::string::npos)
      << read_text(other_log());
  for (const auto& log : {log_file(), other_log()}) {
    EXPECT_EQ(read_text(log).find("log closed"), std::string::npos) << read_text(log);
  }

  const fs::path marker = home_.path() / "new-programs-started";
  serve_release(service, "1.5.0", testing::marking_program(marker));
  const auto updated = update_from_the_other_folder();
  // The marking program ends as soon as it has marked, before any window of its own: the restart the
  // runner asked of its window says so. Only where the runner's ask met that window as it was handing
  // its callers to the exec of the restart its own watch began is it called again, and then finds the
  // folder free and starts the program itself.
  const std::string did_not_come_up =
      Json("The update is installed, but Vantrel could not restart into it: Could not restart Vantrel: the "
           "window ended as it restarted, before its new program came up; start Vantrel again.")
          .dump() +
      "\n";
  EXPECT_TRUE(updated.out == did_not_come_up || updated.out == "null\n") << updated.out << updated.err;
  for (const auto& window : {first.get(), second.get()}) {
    const std::string line = "new program " + std::to_string(window->pid()) + " 0\n";
    EXPECT_NE(testing::wait_for_text(marker, line), std::string::npos) << read_text(marker);
  }
  for (const auto& window : {first.get(), second.get()})
    EXPECT_EQ(occurrences(read_text(marker), "new program " + std::to_string(window->pid()) + " "), 1u)
        << read_text(marker);
  EXPECT_EQ(testing::programs_under(prefix()), std::vector<pid_t>{});
}

// A named pipe in place of the update lock, which an open for reading would wait on for a writer
// for ever: every window restarts into the update all the same, and one that found out itself says
// in its log that it did not wait for the lock.
TEST_F(UpdateRestart, AnUpdateLockThatIsNotAFileHoldsUpNoWindow) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  testing::UpdateService service;
  const fs::path lock = prefix() / "lib" / ".vantrel-update.lock";
  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  auto first = open_window(log_file());
  ASSERT_TRUE(first);
  auto second = open_other_window();
  ASSERT_TRUE(second);

  const fs::path marker = home_.path() / "new-programs-started";
  serve_release(service, "1.4.0", testing::marking_program(marker));
  // The window the runner asks may be restarting itself already when asked: the answer may say so.
  (void)update_from_the_other_folder();
  for (const auto& window : {first.get(), second.get()}) {
    const std::string line = "new program " + std::to_string(window->pid()) + " 0\n";
    EXPECT_NE(testing::wait_for_text(marker, line), std::string::npos) << read_text(marker);
  }
  // Only its own watch restarts the first window.
  EXPECT_NE(wait_for_log(lock.string() + " is not a regular file"), std::string::npos)
      << read_text(log_file());
  EXPECT_EQ(testing::programs_under(prefix()), std::vector<pid_t>{});
}

// The desktop program packaged as a script named vantrel that sets a variable and starts the real
// program beside it. The window restarts when that script is replaced, and once only; the restart
// runs the script again and the new process sees nothing to restart for. What bounds the count: a
// restart the runner asks for afterwards, which ends the third start; every start before it is
// counted.
TEST_F(UpdateRestart, ADesktopProgramStartedThroughAScriptRestartsOnceForEachNewScript) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  const fs::path real = folder() / "vantrel-bin";
  fs::rename(folder() / "vantrel", real);
  const fs::path marker = home_.path() / "script-starts";
  const auto script = [&](const std::string& name) {
    return "#!/bin/sh\necho \"" + name + " $$\" >> '" + marker.string() + "'\nVANTREL_PACKAGED=1 exec '" +
           real.string() + "' \"$@\"\n";
  };
  std::ofstream(folder() / "vantrel") << script("first");
  fs::permissions(folder() / "vantrel", fs::perms(0755));

  auto window = platform::ChildProcess::start_with(prefix() / "bin/vantrel", {}, {.discard_stderr = true},
                                                   [](std::string_view) {});
  ASSERT_TRUE(window) << window.error().message;
  const pid_t pid = (*window)->pid();
  const std::string started =
      " 1.3.65 started from " + folder().string() + ", process " + std::to_string(pid) + ",";
  const size_t first = wait_for_log(started);
  ASSERT_NE(first, std::string::npos) << read_text(log_file());

  swap_in_folder_with(folder(), script("second"));
  ASSERT_NE(testing::wait_for_text(marker, "second " + std::to_string(pid) + "\n"), std::string::npos)
      << read_text(marker) << read_text(log_file()) << testing::describe_process(pid);
  const size_t again = wait_for_log(started, first + 1);
  ASSERT_NE(again, std::string::npos) << read_text(log_file());

  const auto restarted =
      testing::run_program((prefix() / "bin/vantrel-invoke").string(), "'plugin:process|restart'");
  EXPECT_EQ(restarted.out, "null\n") << restarted.err;
  const size_t third = wait_for_log(started, again + 1);
  ASSERT_NE(third, std::string::npos) << read_text(log_file());

  const std::string log = read_text(log_file());
  EXPECT_EQ(occurrences(log, started), 3u) << log;
  EXPECT_EQ(occurrences(log, kRestartsForAnUpdate), 1u) << log;
  // The script also ran for each restart's start check, in a process of its own, and handed the check
  // on to the real program.
  const std::string p = std::to_string(pid);
  std::string own_starts;
  std::istringstream lines(read_text(marker));
  for (std::string line; std::getline(lines, line);)
    if (line.ends_with(" " + p)) own_starts += line + "\n";
  EXPECT_EQ(own_starts, "first " + p + "\nsecond " + p + "\nsecond " + p + "\n");
}

// A program that cannot start swapped into the program folder while a restart checks the one before
// it (its check held until the swap is made): neither the restart under way nor the one the update
// watch asks for starts it unchecked. Each checks what the name leads to now, refuses it, and the
// window goes on as it was.
TEST_F(UpdateRestart, AProgramSwappedInDuringARestartsCheckIsNotStartedUnchecked) {
  if (!testing::Xvfb::instance().running()) GTEST_SKIP() << testing::Xvfb::instance().problem();
  const fs::path real = folder() / "vantrel-bin";
  fs::rename(folder() / "vantrel", real);
  const fs::path gate = home_.path() / "check-gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  std::ofstream(folder() / "vantrel")
      << "#!/bin/sh\nif [ -n \"$" << platform::kStartCheckVariable << "\" ]; then read go < '"
      << gate.string() << "'; fi\nexec '" << real.string() << "' \"$@\"\n";
  fs::permissions(folder() / "vantrel", fs::perms(0755));
  auto started = platform::ChildProcess::start_with(prefix() / "bin/vantrel", {}, {.discard_stderr = true},
                                                    [](std::string_view) {});
  ASSERT_TRUE(started) << started.error().message;
  const auto& window = *started;
  const pid_t pid = window->pid();
  const size_t first = wait_for_log(", process " + std::to_string(pid) + ",");
  ASSERT_NE(first, std::string::npos) << read_text(log_file());

  ASSERT_TRUE(platform::testing::ask_to_restart(home_.path() / "data" / "com.tarnwick.vantrel"));
  platform::UniqueFd held;
  ASSERT_TRUE(testing::wait_until([&] {
    held.reset(::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return bool(held);
  })) << read_text(log_file());
  const size_t swapped = read_text(log_file()).size();
  swap_in_folder_with(folder(), "#!/bin/sh\nexit 1\n");
  ASSERT_NE(wait_for_log(std::string(kRestartsForAnUpdate), swapped), std::string::npos)
      << read_text(log_file());
  ASSERT_EQ(::write(held.get(), "go\n", 3), 3);

  const std::string refused = "Could not restart Vantrel: " + (folder() / "vantrel").string() +
                              " cannot be run: it ended with exit status 1.";
  EXPECT_TRUE(testing::wait_until([&] {
    return window->exited() || read_text(log_file()).find(refused, swapped) != std::string::npos;
  })) << read_text(log_file());
  // The restart under way checks the new program in its turn and refuses it; the update watch's
  // restart, made after it, checks it again.
  EXPECT_TRUE(testing::wait_until([&] {
    return window->exited() || occurrences(read_text(log_file()).substr(swapped), refused) == 2;
  })) << read_text(log_file());
  EXPECT_FALSE(window->exited()) << read_text(log_file());
  EXPECT_EQ(read_text(log_file()).find(", process " + std::to_string(pid) + ",", first + 1),
            std::string::npos)
      << "it started again: " << read_text(log_file());
}

}  // namespace
}  // namespace vantrel
