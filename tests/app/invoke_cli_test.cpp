#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "platform/scratch_folder.hpp"
#include "support/fake_platform.hpp"
#include "support/folder_snapshot.hpp"
#include "support/full_pipe.hpp"
#include "support/invoke_process.hpp"
#include "support/limited_invoke.hpp"
#include "support/pseudo_terminal.hpp"
#include "support/record_lock.hpp"
#include "support/wait.hpp"
#include "test_paths.hpp"

namespace {

using vantrel::testing::ProcessRun;
using vantrel::testing::run_invoke;

TEST(InvokeCli, ListAgreesWithTheCommandTable) {
  std::ifstream in(VANTREL_SOURCE_DIR "/tests/fixtures/command_table.tsv");
  std::map<std::string, std::string> fixture;
  std::string line;
  while (std::getline(in, line)) fixture[line.substr(0, line.find('\t'))] = line;
  const ProcessRun list = run_invoke("--list");
  ASSERT_EQ(list.exit_code, 0);
  std::istringstream rows(list.out);
  size_t count = 0;
  while (std::getline(rows, line)) {
    const std::string name = line.substr(0, line.find('\t'));
    ASSERT_TRUE(fixture.count(name)) << line;
    EXPECT_EQ(line, fixture[name]);
    ++count;
  }
  EXPECT_GT(count, 0u);
}

// Application commands and the shell's command groups alike, answered as the main window's page gets them.
TEST(InvokeCli, AnswersAndExitCodes) {
  struct Case { const char* args; int exit_code; const char* out; };
  const Case cases[] = {
      {"live_stop", 0, "null\n"},
      {"get_stat", 1, "\"Command get_stat not found\"\n"},
      {"'get_state '", 1, "\"Command get_state  not found\"\n"},
      {"", 2, ""},
      {"--bogus", 2, ""},
      {"live_stop '{}' extra", 2, ""},
      // The shell's groups, through the main window page's permissions.
      {"'plugin:app|version'", 0, "\"1.3.65\"\n"},
      {"'plugin:app|name'", 0, "\"Vantrel\"\n"},
      {"'plugin:app|identifier'", 0, "\"com.tarnwick.vantrel\"\n"},
      {"'plugin:window|minimize'", 0, "null\n"},
      {"'plugin:window|show' '{\"label\":\"nowhere\"}'", 1, "\"no window labelled nowhere\"\n"},
      {"'plugin:window|set_size'", 1, "\"Command plugin:window|set_size not allowed by ACL\"\n"},
      {"'plugin:process|exit'", 1, "\"Command plugin:process|exit not allowed by ACL\"\n"},
      {"'plugin:nothing|here'", 1, "\"Command plugin:nothing|here not allowed by ACL\"\n"},
  };
  for (const auto& c : cases) {
    const ProcessRun r = run_invoke(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

// An answer handed on as it came goes out written from what was read, keys sorted, byte for byte as
// a value written whole; an output that takes no bytes is reported, not passed over as success.
TEST(InvokeCli, ALargeRelayedAnswerGoesOutWholeOrSaysItCouldNot) {
  vantrel::testing::FakePlatform fake;
  vantrel::platform::testing::ScratchFolder folder;
  std::string body = "{\"data\":[";
  for (int i = 0; i < 20'000; ++i) {
    body += (i ? "," : "") + std::string(R"({"z":")") + std::string(i % 300, 'x') + R"(\n","id":)" +
            std::to_string(i) + R"(,"cells":{"b":[1.5,null],"a":"\u00e9\u0001"}})";
  }
  body += "]}";
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("GET", "/v1/forms/7/public-link").reply(200, body);
  const std::string environment = "TARNWICK_APP_API_URL='" + fake.base_url() + "'";
  const std::string data = "--data-dir '" + folder.path().string() + "' ";
  ASSERT_EQ(run_invoke(data + R"(sign_in '{"email":"ann@x.test","password":"pw"}')", environment).exit_code, 0);

  const ProcessRun relayed = run_invoke(data + R"(app_form_public_link '{"id":"7"}')", environment);
  EXPECT_EQ(relayed.exit_code, 0) << relayed.err;
  ASSERT_GT(body.size(), 3'000'000u);
  EXPECT_TRUE(relayed.out == vantrel::json::write(*vantrel::json::parse(body)) + "\n") << relayed.out.substr(0, 200);

  const ProcessRun full = run_invoke(data + R"(app_form_public_link '{"id":"7"}' >/dev/full)", environment);
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_NE(full.err.find("vantrel-invoke: the answer could not be written: No space left on device"),
            std::string::npos)
      << full.err;
}

std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

// A folder named with --data-dir that was there before the runner is the user's: its rights and every
// file the runner does not write stay as they were. What a killed write of the runner's own files left
// there (a refresh token perhaps) goes at sign-out, however often the folder was used before. A
// start-check variable left in the environment by hand asks nothing of the runner: it signs out.
TEST(InvokeCli, SignOutClearsItsOwnTemporariesFromAFolderItDidNotMake) {
  vantrel::testing::FakePlatform fake;
  vantrel::platform::testing::ScratchFolder folder;
  fake.on("POST", "/v1/auth/signin")
      .reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  fake.on("POST", "/v1/auth/signout").reply(200, "{}");
  std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
  const std::string environment = "TARNWICK_APP_API_URL='" + fake.base_url() + "'";
  const std::string data = "--data-dir '" + folder.path().string() + "' ";
  const ProcessRun in = run_invoke(data + R"(sign_in '{"email":"ann@x.test","password":"pw"}')", environment);
  ASSERT_EQ(in.exit_code, 0) << in.err;

  // As a later run killed mid-write leaves them, beside the user's own files of look-alike names and
  // one another program holds a record lock on.
  std::filesystem::create_directories(folder / "credentials/com.tarnwick.vantrel");
  const char* const killed[] = {".app-refresh-token.tmp-0123456789abcdef", ".state.json.tmp-fedcba9876543210",
                                "credentials/com.tarnwick.vantrel/.crm-refresh-token.tmp-0123456789abcdef"};
  const char* const users[] = {".state.json.tmp-notes", "state.json.tmp-0123456789abcdef",
                               ".notes.txt.tmp-0123456789abcdef", ".state.json.tmp-fedcba9876543211"};
  for (const char* name : killed) std::ofstream(folder / name) << "r-old";
  for (const char* name : users) std::ofstream(folder / name) << "mine";
  const vantrel::testing::RecordLockHolder held(folder / ".state.json.tmp-fedcba9876543211");
  ASSERT_TRUE(held.held());

  const ProcessRun out = run_invoke(data + "sign_out", environment + " VANTREL_START_CHECK=1");
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "null\n");
  EXPECT_EQ(fake.count("POST", "/v1/auth/signout"), 1u);
  for (const char* name : killed) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const char* name : users) EXPECT_EQ(first_line(folder / name), "mine") << name;
  EXPECT_EQ(std::filesystem::status(folder.path()).permissions(), std::filesystem::perms(0755));
}

// The sweep stays inside the data folder: a credential folder that is a link leads it nowhere, in the
// program's own folder or one named with --data-dir, and the temporaries of the data folder itself
// still go.
TEST(InvokeCli, TheSweepFollowsNoLinkOutOfTheDataFolder) {
  struct Case {
    const char* what;
    const char* link;    // in the data folder, to the outside folder
    const char* inside;  // the folder of the outside folder the link stands for
  };
  const Case cases[] = {
      {"the credentials folder a link", "credentials", "com.tarnwick.vantrel"},
      {"a service folder a link", "credentials/com.tarnwick.vantrel", "."},
  };
  for (const bool named : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (named ? ", --data-dir" : ", own folder");
      vantrel::platform::testing::ScratchFolder root;
      const std::filesystem::path data = root / "data-home/com.tarnwick.vantrel";
      const std::filesystem::path outside = root / "outside";
      std::filesystem::create_directories(outside / c.inside);
      std::filesystem::create_directories((data / c.link).parent_path());
      std::filesystem::create_directory_symlink(outside, data / c.link);
      const char* const others[] = {".crm-refresh-token.tmp-0123456789abcdef",
                                    ".notes.txt.tmp-0123456789abcdef"};
      for (const char* name : others) std::ofstream(outside / c.inside / name) << "theirs";
      std::ofstream(data / ".state.json.tmp-0123456789abcdef") << "{";
      const auto before = vantrel::testing::snapshot_folder(outside);

      const ProcessRun run =
          run_invoke((named ? "--data-dir '" + data.string() + "' " : std::string()) + "get_state",
                     "XDG_DATA_HOME='" + (root / "data-home").string() + "' XDG_STATE_HOME='" +
                         (root / "state").string() + "'");
      EXPECT_EQ(run.exit_code, 0) << what << ": " << run.err;
      EXPECT_EQ(vantrel::testing::snapshot_folder(outside), before) << what;
      for (const char* name : others) EXPECT_EQ(first_line(outside / c.inside / name), "theirs") << what;
      EXPECT_FALSE(std::filesystem::exists(data / ".state.json.tmp-0123456789abcdef")) << what;
    }
  }
}

// The list and the usage go out with the same checked writes as an answer: one that could not be
// written is said so, with exit 1.
TEST(InvokeCli, ListAndHelpSayWhenTheyCouldNotBeWritten) {
  using vantrel::testing::Stream;
  struct Case {
    const char* option;
    const char* what;
  };
  const Case options[] = {{"--list", "the command list"}, {"--help", "the usage"}};
  for (const Case& o : options) {
    const std::string start = std::string("vantrel-invoke: ") + o.what + " could not be written: ";
    const ProcessRun full = run_invoke(std::string(o.option) + " >/dev/full");
    EXPECT_EQ(full.exit_code, 1) << o.option;
    EXPECT_EQ(full.err, start + "No space left on device\n") << o.option;
    const ProcessRun closed = run_invoke(std::string(o.option) + " >&-");
    EXPECT_EQ(closed.exit_code, 1) << o.option;
    EXPECT_EQ(closed.err, start + "Bad file descriptor\n") << o.option;
    const ProcessRun gone = vantrel::testing::run_with_streams(
        {VANTREL_BINARY_DIR "/vantrel-invoke", o.option}, Stream::reader_gone, Stream::kept);
    EXPECT_EQ(gone.exit_code, 1) << o.option;
    EXPECT_EQ(gone.err, start + "Broken pipe\n") << o.option;
  }
  const ProcessRun help = run_invoke("--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: vantrel-invoke")) << help.out;
}

// A reader that takes nothing (a pipe nobody reads, a terminal paused with Ctrl-S) holds the list and the
// usage up only for the bound every output of the runner has: the runner then says so and ends. The
// cases run side by side, so the test waits out the bound once.
TEST(InvokeCli, ListAndHelpEndBehindAReaderThatTakesNothing) {
  struct Case {
    const char* option;
    const char* what;
    bool terminal;  // a paused terminal, else a full pipe
  };
  const Case cases[] = {{"--list", "the command list", false},
                        {"--list", "the command list", true},
                        {"--help", "the usage", false},
                        {"--help", "the usage", true}};
  struct Outcome {
    bool ended = false;
    int status = 0;
    std::string err;
  };
  std::vector<Outcome> outcomes(std::size(cases));
  std::vector<std::thread> runs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    runs.emplace_back([&c = cases[i], &outcome = outcomes[i]] {
      const auto pty = vantrel::testing::open_pseudo_terminal();
      int out[2], err[2];
      if (!pty || ::pipe2(out, O_CLOEXEC) != 0) return;
      const vantrel::platform::UniqueFd out_read(out[0]), out_write(out[1]);
      if (::pipe2(err, O_CLOEXEC) != 0) return;
      vantrel::platform::UniqueFd err_read(err[0]), err_write(err[1]);
      if (c.terminal ? ::tcflow(pty.terminal.get(), TCOOFF) != 0 : !vantrel::testing::fill_pipe(out_write.get()))
        return;
      const pid_t pid = vantrel::testing::spawn_invoke(
          {c.option}, {}, c.terminal ? pty.terminal.get() : out_write.get(), err_write.get());
      if (pid <= 0) return;
      err_write.reset();
      outcome.ended = vantrel::testing::wait_until([&] { return ::waitpid(pid, &outcome.status, WNOHANG) == pid; });
      if (!outcome.ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      char buffer[4096];
      for (ssize_t n; (n = ::read(err_read.get(), buffer, sizeof buffer)) > 0;) outcome.err.append(buffer, size_t(n));
    });
  }
  for (auto& run : runs) run.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string named = std::string(c.option) + (c.terminal ? " on a paused terminal" : " into a full pipe");
    EXPECT_TRUE(outcomes[i].ended) << named << " still waits";
    if (!outcomes[i].ended) continue;
    EXPECT_TRUE(WIFEXITED(outcomes[i].status) && WEXITSTATUS(outcomes[i].status) == 1) << named;
    EXPECT_EQ(outcomes[i].err, std::string("vantrel-invoke: ") + c.what +
                                   " could not be written: its reader took nothing for 30 seconds\n")
        << named;
  }
}

// A data folder that cannot be written makes a sign-in fail with a sentence that says what could not be
// done and where, the system's words after it. An empty folder name is refused, not read as the default.
TEST(InvokeCli, DataFolderSentencesNameTheFolder) {
  vantrel::testing::FakePlatform fake;
  fake.on("POST", "/v1/auth/signin")
      .reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  vantrel::platform::testing::ScratchFolder root;
  std::filesystem::create_directory_symlink(root / "nowhere", root / "dangling");
  std::ofstream(root / "plain") << "a file";
  struct Case {
    const char* folder;
    const char* cause;
  };
  const Case cases[] = {{"dangling", "No such file or directory"}, {"plain", "Not a directory"}};
  for (const Case& c : cases) {
    const std::string folder = (root / c.folder).string();
    const ProcessRun run = run_invoke(
        "--data-dir '" + folder + R"(' sign_in '{"email":"ann@x.test","password":"pw"}')",
        "TARNWICK_APP_API_URL='" + fake.base_url() + "' XDG_STATE_HOME='" + (root / "state").string() + "'");
    EXPECT_EQ(run.exit_code, 1) << c.folder;
    EXPECT_EQ(run.out, "null\n") << c.folder;
    EXPECT_TRUE(
        run.err.ends_with("Could not keep the sign-in in the data folder " + folder + ": " + c.cause + "\n"))
        << c.folder << ": " << run.err;
  }
  const ProcessRun empty = run_invoke("--data-dir '' get_state");
  EXPECT_EQ(empty.exit_code, 2);
  EXPECT_EQ(empty.out, "");
  EXPECT_TRUE(empty.err.starts_with("vantrel-invoke: --data-dir is empty: name a folder\n")) << empty.err;
}

// A runner that may not start the threads it needs says so in one sentence and exits 1, whatever the
// point it got to; it never ends by a signal. With threads enough it answers as ever.
TEST(InvokeCli, UnderAThreadLimitAnswersASentenceNeverASignal) {
  const std::string sentence = "vantrel-invoke: could not start a thread: Resource temporarily unavailable\n";
  for (const rlim_t threads :
       {rlim_t{1}, rlim_t{2}, rlim_t{3}, rlim_t{4}, rlim_t{5}, rlim_t{6}, rlim_t{8}, rlim_t{64}}) {
    vantrel::platform::testing::ScratchFolder home;
    const auto run = vantrel::testing::run_invoke_limited({.threads = threads}, home.path(), {"get_state"});
    if (!run) {
      if (threads == 1)
        GTEST_SKIP() << "the runner cannot be run under a process limit here (as root, it is run "
                        "as another account, which must be able to run a program in the temporary folder)";
      continue;
    }
    if (threads == 1) {
      EXPECT_EQ(run->exit_code, 1) << run->err;
      EXPECT_EQ(run->out, "");
      EXPECT_EQ(run->err, sentence);
    } else if (threads == 64) {
      EXPECT_EQ(run->exit_code, 0) << run->err;
      EXPECT_TRUE(run->out.starts_with("{")) << run->out;
    } else if (run->exit_code == 1) {
      EXPECT_EQ(run->err.substr(run->err.size() - std::min(run->err.size(), sentence.size())), sentence)
          << threads << " threads";
    } else {
      EXPECT_EQ(run->exit_code, 0) << threads << " threads: " << run->err;
      EXPECT_TRUE(run->out.starts_with("{")) << threads << " threads: " << run->out;
    }
  }
}

}  // namespace
