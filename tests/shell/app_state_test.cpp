/*
 * Drives the shell's state, its commands and its startup against folders under a test root. The
 * first group loads the state, calls commands as the window would, and compares the answers, the
 * pushed tw:state events, the log and the files on disk. The second group runs start_shell with a
 * made-up environment, so that log and data folders fall under the root, and checks the order of
 * its steps, the rights it sets and the leftovers it clears. State is changed through lock_state
 * in a short scope, and the lock is given back before the next command. Hooks are process-wide and
 * have to be unset by the test that sets them.
 */
#include "shell/app_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include "platform/unique_fd.hpp"
#include "shell/settings_files.hpp"
#include "shell/startup.hpp"
#include "shell_fixture.hpp"
#include "support/record_lock.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;
using testing::kFreshSnapshot;
using testing::ShellTest;
using testing::write_text;

using AppStateTest = ShellTest;

TEST_F(AppStateTest, FreshStartIsSignedOutWithDefaults) {
  load();
  const auto answer = call("get_state");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, kFreshSnapshot);
  // Loading and reading must not write: a start without files leaves none behind.
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
  EXPECT_FALSE(fs::exists(data_ / "state.json"));
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(AppStateTest, SnapshotFollowsTheSession) {
  fs::create_directories(data_);
  // The file says that setup is not done, yet the snapshot below says it is, because a session is
  // present by then. The address does come from this file.
  write_text(data_ / "state.json", R"({"email":"ann@example.com","setupDone":false})");
  load();
  {
    // The braces end the guard's life before get_state is called, so the command never waits for a
    // lock that this same thread still holds.
    auto state = lock_state(app_);
    state->device_token = "local-session";
    state->app_access_token = "a";
    state->app_workspace_name = "Acme";
    state->app_role = "owner";
    state->sign_in_error = "nope";
    state->busy = true;
  }
  EXPECT_EQ(call("get_state").json,
            R"({"signedIn":true,"sessionKind":"app","setupDone":true,"user":null,"appWorkspaceName":"Acme",)"
            R"("appRole":"owner","phoneScope":null,"email":"ann@example.com","settings":{"appleID":"",)"
            R"("pollSeconds":60,"sendGapSeconds":30,"launchAtLogin":false,"encryptLocalData":false},)"
            R"("engine":null,"authError":"nope","busy":true})");

  {
    auto state = lock_state(app_);
    // The app token from the first block is still set, so this also shows that a CRM session takes
    // precedence: sessionKind changes from app to crm.
    state->crm_refresh_token = "r";
    state->crm_user = SessionUser{7,     9,    "a@b.co", "Ann", "Lee", "Acme", "admin", {"admin", "ops"},
                                  false, true, {"x"},    true};
  }
  // The hook sees the session's fields, and its text becomes phoneScope; the snapshot above, taken
  // without it, had null there. It needs the device token set in the first block, otherwise it
  // would return a failure.
  set_phone_scope_hook([](const SessionFields& f) -> Result<std::string> {
    if (!f.device_token) return fail("signed out");
    return std::string("line:5");
  });
  const std::string snapshot = call("get_state").json;
  // The hook belongs to no App, so it would still be in force for the tests that follow.
  set_phone_scope_hook(nullptr);
  EXPECT_NE(snapshot.find(R"("sessionKind":"crm")"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find(R"("phoneScope":"line:5")"), std::string::npos) << snapshot;
  EXPECT_NE(
      snapshot.find(R"("user":{"id":7,"tenant_id":9,"email":"a@b.co","first_name":"Ann","last_name":"Lee",)"
                    R"("tenant_name":"Acme","role":"admin","roles":["admin","ops"],"is_system_admin":false,)"
                    R"("is_owner":true,"permissions":["x"],"onboarding_completed":true})"),
      std::string::npos)
      << snapshot;
}

TEST_F(AppStateTest, FinishSetupSavesAndPushesTheSnapshot) {
  load();
  EXPECT_EQ(call("finish_setup").json, "null");
  // Read back from disk, since the state in memory would show the change even if nothing had been
  // saved.
  EXPECT_TRUE(load_state_file(data_)->setup_done);
  const auto pushed = events_named("tw:state");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_NE(pushed[0].payload.find(R"("setupDone":true)"), std::string::npos);
  // The event carries the snapshot exactly as get_state answers it, keys in their order.
  EXPECT_EQ(pushed[0].payload, call("get_state").json);
}

TEST_F(AppStateTest, FinishSetupThatCannotWriteSaysSoIsLoggedAndStillPushes) {
  // A folder where the file should be, once the state is loaded: the write fails whoever runs the test.
  load();
  fs::create_directories(data_ / "state.json");
  const auto answer = call("finish_setup");
  EXPECT_FALSE(answer.ok);
  // The answer is a JSON string, so the quotes belong to the expected text.
  EXPECT_EQ(answer.json, R"("Setup is finished for now but could not be saved to state.json: is a directory.")");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix; what follows is left open because it carries the
  // details of the failed write.
  EXPECT_EQ(lines[0].rfind("ERROR shell could not write state.json: ", 0), 0u) << lines[0];
  EXPECT_EQ(events_named("tw:state").size(), 1u);
  // The failed write does not undo the change in memory, so setup counts as finished until the
  // program ends. That is what "for now" in the message tells the user.
  EXPECT_TRUE(lock_state(app_)->remembered.setup_done);
}

TEST_F(AppStateTest, SetSendingStopsTheEngineOnlyWhenNotRunning) {
  load();
  int stops = 0;
  // The hook refers to a local variable, so it has to be unset before this test returns; a later
  // call would write to a variable that is gone.
  set_stop_engine_hook([&] { ++stops; });
  EXPECT_EQ(call("set_sending", R"({"running":true})").json, "null");
  EXPECT_EQ(stops, 0);
  EXPECT_EQ(call("set_sending", R"({"running":false})").json, "null");
  EXPECT_EQ(stops, 1);
  set_stop_engine_hook(nullptr);
  // Both calls push a snapshot, including the one that did not stop anything.
  EXPECT_EQ(events_named("tw:state").size(), 2u);
}

TEST_F(AppStateTest, LoadSetsTheLocalEncryptionSwitch) {
  fs::create_directories(data_);
  write_text(data_ / "settings.json", R"({"encryptLocalData":true})");
  load();
  // The switch is read without an App or a lock, so loading has to copy the setting into it; the
  // loaded settings alone would not reach code that asks here.
  EXPECT_TRUE(shell::local_encryption());
}

TEST_F(AppStateTest, TheLockIsHeldOnlyByItsGuard) {
  AppState& state = load();
  { auto held = state.lock(); }
  // emit_state takes the lock itself; it must be free again here.
  emit_state(app_);
  EXPECT_EQ(events_named("tw:state").size(), 1u);
}

TEST_F(AppStateTest, CacheCommandsKeepNothing) {
  load();
  // The write is accepted and answers null, but the read finds nothing. The arguments are still
  // checked as for any command, so a json that is not text is refused.
  EXPECT_EQ(call("cache_write", R"({"name":"rows","json":"[1]"})").json, "null");
  EXPECT_EQ(call("cache_read", R"({"name":"rows"})").json, "null");
  const auto refused = call("cache_write", R"({"name":"rows","json":{}})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"("invalid args `json` for command `cache_write`: invalid type: map, expected a string")");
}

}  // namespace
}  // namespace vantrel::shell

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;
using StartShell = testing::ShellTest;

TEST_F(StartShell, OpensTheLogFirstRegistersTheStateAndSyncsLaunchAtLogin) {
  fs::create_directories(data_);
  // The text "60" where a number belongs spoils the whole file. The valid launchAtLogin beside it
  // is lost as well, which is what the check on the launch entry relies on.
  testing::write_text(data_ / "settings.json", R"({"launchAtLogin":true,"pollSeconds":"60"})");
  testing::write_text(data_ / "state.json", R"({"email":"ann@example.com"})");
  const fs::path state_home = root_ / "state";
  // Stands in for the process environment, so the log goes under the test root and not into the
  // home folder of whoever runs the test. It captures by reference, and state_home has to outlive
  // it.
  const platform::Environment environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_STATE_HOME") return state_home.string();
    if (name == "HOME") return root_.string();
    return std::nullopt;
  };
  auto state = start_shell(app_, data_, environment);
  // The App finds the very object that start_shell returned, not a second one.
  ASSERT_EQ(app_.try_state<AppState>(), state.get());
  EXPECT_EQ(lock_state(app_)->remembered.email, "ann@example.com");
  // The file was set aside, so launch at login is the default (off) and no entry is written.
  EXPECT_FALSE(fs::exists(launch_->entry_path()));
  const std::string log_file =
      testing::read_text(state_home / "com.tarnwick.vantrel" / "logs" / "vantrel.log");
  // This warning arises while the settings are being read. That it reached the file proves the log
  // was opened before them.
  EXPECT_NE(
      log_file.find("WARN shell settings.json did not parse, using defaults: invalid type: string \"60\""),
      std::string::npos)
      << log_file;

  // The values follow the order of the settings in the snapshot: Apple ID, poll seconds, send gap,
  // launch at login, encryption. With a file that parses and the fourth value true, the next start
  // writes the entry.
  ASSERT_TRUE(save_settings(data_, records::Settings{"", 60, 30, true, false}));
  auto second = start_shell(app_, data_, environment);
  EXPECT_TRUE(fs::exists(launch_->entry_path()));
}

// A start line tells the same arguments in the same order apart from any others by their summary,
// which holds none of them; the runner's start writes no line at all.
TEST_F(StartShell, SumsUpItsArgumentsWithoutWritingThemAndTheRunnerWritesNoStartLine) {
  using Arguments = std::vector<std::string>;
  EXPECT_EQ(arguments_summary(Arguments{}), "no arguments");
  const std::string one = arguments_summary(Arguments{"--marker=ab"});
  EXPECT_TRUE(one.starts_with("1 argument (digest ")) << one;
  // Compares lengths only: the digest is eight characters, whatever they are.
  EXPECT_EQ(one.size(), std::string("1 argument (digest 01234567)").size()) << one;
  EXPECT_EQ(arguments_summary(Arguments{"--marker=ab"}), one);
  // These two arguments hold the same characters in the same order as the single "--marker=ab". A
  // digest over the joined text would be equal for both, so the boundary between arguments has to
  // count.
  const std::string two = arguments_summary(Arguments{"--marker=a", "b"});
  EXPECT_TRUE(two.starts_with("2 arguments (digest ")) << two;
  // The last nine characters are the eight of the digest and the closing bracket. Comparing them
  // alone keeps the differing counts in front from making the test pass.
  const auto digest = [](const std::string& summary) { return summary.substr(summary.size() - 9); };
  EXPECT_NE(digest(two), digest(one));
  EXPECT_NE(digest(arguments_summary(Arguments{"b", "--marker=a"})), digest(two));
  EXPECT_EQ(one.find("marker"), std::string::npos);

  const fs::path state_home = root_ / "state";
  const platform::Environment environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_STATE_HOME") return state_home.string();
    if (name == "HOME") return root_.string();
    return std::nullopt;
  };
  const fs::path log_file = state_home / "com.tarnwick.vantrel" / "logs" / "vantrel.log";
  // The quiet start goes first: both starts write to the same file, and a start line from the
  // normal one would hide whether this one stayed silent.
  auto quiet = start_shell(app_, data_, environment, StartLine::none);
  EXPECT_EQ(testing::read_text(log_file).find(" started from "), std::string::npos);
  auto written = start_shell(app_, data_, environment);
  const std::string log = testing::read_text(log_file);
  EXPECT_NE(log.find(" started from "), std::string::npos) << log;
  // The summary must not give away the arguments of the test program itself, such as a filter it
  // was started with.
  EXPECT_EQ(log.find("--gtest"), std::string::npos) << log;
}

unsigned mode_of(const fs::path& path) {
  // The mask leaves the nine permission bits and drops set-id and sticky bits, so a folder that
  // inherits one of those still compares equal.
  return static_cast<unsigned>(fs::status(path).permissions()) & 0777u;
}

// The program's own data folder: the default one of an environment whose folders are all under `root`.
struct OwnFolders {
  fs::path data;
  platform::Environment environment;
};

OwnFolders own_folders(const fs::path& root) {
  // The function copies root, because it is returned and used after the parameter has gone.
  return {root / "data-home" / "com.tarnwick.vantrel",
          [root](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_DATA_HOME") return (root / "data-home").string();
            if (name == "XDG_STATE_HOME") return (root / "state").string();
            if (name == "HOME") return root.string();
            return std::nullopt;
          }};
}

TEST_F(StartShell, KeepsTheDataAndLogOwnerOnlyAndClearsTemporaryFilesLeftByKilledWrites) {
  const auto [data, environment] = own_folders(root_);
  fs::create_directories(data);
  // Rights are widened on purpose, here and for the log folder and file below. Whatever the umask
  // is, the 0700 and 0600 checked later can then only come from start_shell.
  fs::permissions(data, fs::perms(0755));
  const fs::path logs = root_ / "state" / "com.tarnwick.vantrel" / "logs";
  fs::create_directories(logs);
  fs::permissions(logs, fs::perms(0755));
  testing::write_text(logs / "vantrel.log", "older line\n");
  fs::permissions(logs / "vantrel.log", fs::perms(0644));
  enum class Hold { none, flock, lockf };
  struct Case {
    const char* name;
    // flock: as a writer of this program in another process keeps its file until the rename; lockf:
    // as another program keeps a file it writes
    Hold held;
    bool kept;
  };
  // However recent, a temporary file of one of the program's files that its writer no longer holds is
  // one a killed write left.
  const Case cases[] = {
      {".settings.json.tmp-0123456789abcdef", Hold::none, false},
      {".state.json.tmp-fedcba9876543210", Hold::none, false},
      {".app-refresh-token.tmp-00c0ffee00c0ffee", Hold::none, false},
      {".state.json.tmp-fedcba9876543211", Hold::flock, true},
      {".state.json.tmp-fedcba9876543212", Hold::lockf, true},
      {".state.json.tmp-notes", Hold::none, true},
      {"state.json.tmp-0123456789abcdef", Hold::none, true},
      {".notes.tmp-0123456789ABCDEF", Hold::none, true},
      {".notes.txt.tmp-0123456789abcdef", Hold::none, true},
      {".app-refresh-token.tmp-00c0ffee00c0ffee0", Hold::none, true},
      {"credentials/com.tarnwick.vantrel/.crm-refresh-token.tmp-0123456789abcdef", Hold::none, false},
      {"credentials/com.tarnwick.vantrel/.crm-refresh-token.tmp-0123456789abcdee", Hold::flock, true},
      {"credentials/com.tarnwick.vantrel/.crm-refresh-token.tmp-0123456789abcded", Hold::lockf, true},
      {"credentials/com.tarnwick.vantrel/..hidden.tmp-0123456789abcdef", Hold::none, true},
  };
  fs::create_directories(data / "credentials" / "com.tarnwick.vantrel");
  std::vector<platform::UniqueFd> writers;
  std::vector<std::unique_ptr<vantrel::testing::RecordLockHolder>> others;
  for (const Case& c : cases) {
    testing::write_text(data / c.name, "{");
    if (c.held == Hold::flock) {
      // An flock lock belongs to the open file and not to the process, so one taken through this
      // descriptor blocks the descriptor that start_shell opens, even within one process. Read
      // access is enough to take it. The vector keeps the descriptor open; closing it would drop
      // the lock.
      writers.emplace_back(::open((data / c.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(writers.back().get(), LOCK_EX), 0);
    } else if (c.held == Hold::lockf) {
      // A lockf lock never conflicts with others of the same process, so taking it directly here
      // would not hold start_shell back. The holder is kept until the test ends, so the lock lasts
      // through the start.
      others.push_back(std::make_unique<vantrel::testing::RecordLockHolder>(data / c.name));
      ASSERT_TRUE(others.back()->held()) << c.name;
    }
  }
  auto state = start_shell(app_, data, environment);
  // Checked while both vectors are alive, so the locked files are still held at this point.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(data / c.name), c.kept) << c.name;
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(logs), 0700u);
  EXPECT_EQ(mode_of(logs / "vantrel.log"), 0600u);

  // The e-mail address goes to state.json, which is owner-only like the token files.
  ASSERT_EQ(call("finish_setup").json, "null");
  EXPECT_EQ(mode_of(data / "state.json"), 0600u);
  log::info("a line for the diagnostics");
  const auto exported = call("export_diagnostics", R"({"client":null})");
  ASSERT_TRUE(exported.ok) << exported.json;
  // The answer is the path as a JSON string. Cutting the first and last character removes the
  // quotes, which is enough as long as the path needs no escapes.
  EXPECT_EQ(mode_of(exported.json.substr(1, exported.json.size() - 2)), 0600u);
}

// A folder the program was pointed at, that it did not make, keeps its rights and every file the
// program does not write; what killed writes of the program's own files left there goes all the same.
// One it makes itself is its own, and narrowed to owner-only.
TEST_F(StartShell, ClearsAFolderItDidNotMakeOfItsOwnTemporariesOnly) {
  const auto [own, environment] = own_folders(root_);
  // data_ is not the default folder of this environment, and it exists before the start, so the
  // program counts as having been pointed at it.
  fs::create_directories(data_ / "credentials" / "com.tarnwick.vantrel");
  fs::permissions(data_, fs::perms(0755));
  const char* const killed[] = {".state.json.tmp-0123456789abcdef",
                                "credentials/com.tarnwick.vantrel/.crm-refresh-token.tmp-0123456789abcdef"};
  const char* const users[] = {".notes.txt.tmp-0123456789abcdef", ".state.json.tmp-notes"};
  for (const char* name : killed) testing::write_text(data_ / name, "{");
  for (const char* name : users) testing::write_text(data_ / name, "{");
  auto state = start_shell(app_, data_, environment);
  for (const char* name : killed) EXPECT_FALSE(fs::exists(data_ / name)) << name;
  for (const char* name : users) EXPECT_TRUE(fs::exists(data_ / name)) << name;
  // The rights of a folder that is not the program's own stay at 0755, where the test above has
  // its default folder narrowed to 0700.
  EXPECT_EQ(mode_of(data_), 0755u);

  // The answer is yes for the default folder, whether it exists or not, and for any other folder
  // that is still missing, since the program will create it. It is no only for a folder that
  // exists and is not the default. The question has to be asked before the folder is created, as
  // the answer for a non-default one changes once it is there.
  EXPECT_TRUE(program_makes_data_folder(own, environment));
  EXPECT_TRUE(program_makes_data_folder(root_ / "not-yet", environment));
  EXPECT_FALSE(program_makes_data_folder(data_, environment));
  fs::create_directories(own);
  EXPECT_TRUE(program_makes_data_folder(own, environment));
}

TEST_F(StartShell, CreatesTheLogFolderOwnerOnly) {
  const platform::Environment environment = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_STATE_HOME") return (root_ / "fresh").string();
    if (name == "HOME") return root_.string();
    return std::nullopt;
  };
  auto state = start_shell(app_, data_, environment);
  log::info("first line");
  const fs::path logs = root_ / "fresh" / "com.tarnwick.vantrel" / "logs";
  EXPECT_EQ(mode_of(logs), 0700u);
  // The folder above the logs is created along the way and has to be just as narrow; the rights of
  // the last folder alone would not show that.
  EXPECT_EQ(mode_of(logs.parent_path()), 0700u);
  EXPECT_EQ(mode_of(logs / "vantrel.log"), 0600u);
}

}  // namespace
}  // namespace vantrel::shell
