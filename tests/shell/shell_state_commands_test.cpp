/*
 * Calls the shell's commands by name with JSON payloads and checks where each call shows: in its
 * answer, in the events sent, and in what is left in files, the log or the credential store. The
 * settings and zoom tests call load() first, while those for app events, log lines, diagnostics,
 * links and screen capture run without a session state. Switching local encryption finishes on a
 * worker, so the pool must be drained before its result is checked. Each group is an alias of
 * ShellTest, which gives it a suite name of its own over the same fixture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/json/reader.hpp"
#include "shell/settings_files.hpp"
#include "shell/zoom.hpp"
#include "shell_fixture.hpp"
#include "support/child_processes.hpp"

namespace vantrel::shell {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::ShellTest;
using testing::write_text;

using UpdateSettings = ShellTest;

// The poll interval has a floor of 15 seconds and the send gap one of 5, so the 3 and 4 sent here
// become 15 and 5. The raised values, not the sent ones, must appear in the event, in the snapshot
// and in the file.
TEST_F(UpdateSettings, RaisesTheSecondsStoresAndPushes) {
  load();
  ASSERT_EQ(
      call("update_settings", R"({"settings":{"appleID":"me","pollSeconds":3,"sendGapSeconds":4}})").json,
      "null");
  const std::string settings =
      R"("settings":{"appleID":"me","pollSeconds":15,"sendGapSeconds":5,"launchAtLogin":false,"encryptLocalData":false})";
  const auto pushed = events_named("tw:state");
  ASSERT_EQ(pushed.size(), 1u);
  // Events travel as JSON values, whose members the writer sorts.
  EXPECT_NE(
      pushed[0].payload.find(
          R"("settings":{"appleID":"me","pollSeconds":15,"sendGapSeconds":5,"launchAtLogin":false,"encryptLocalData":false})"),
      std::string::npos)
      << pushed[0].payload;
  EXPECT_NE(call("get_state").json.find(settings), std::string::npos);
  // What a new process reads.
  EXPECT_EQ(load_settings(data_), (records::Settings{"me", 15, 5, false, false}));
}

// One number goes to both fields, so each case tries both floors at once: 6 is below the poll
// floor and above the gap floor and gives 15 and 6, while 16 passes both unchanged.
TEST_F(UpdateSettings, Clamps) {
  load();
  struct Case {
    uint32_t sent;
    uint32_t poll;
    uint32_t gap;
  };
  const Case cases[] = {{0, 15, 5}, {4, 15, 5}, {6, 15, 6}, {14, 15, 14}, {15, 15, 15}, {16, 16, 16}};
  for (const Case& c : cases) {
    const std::string payload = R"({"settings":{"pollSeconds":)" + std::to_string(c.sent) +
                                R"(,"sendGapSeconds":)" + std::to_string(c.sent) + "}}";
    ASSERT_EQ(call("update_settings", payload).json, "null");
    // Held by name so that both fields are read under one lock. It is released at the end of each
    // turn, before the next update_settings needs the state.
    auto state = lock_state(app_);
    EXPECT_EQ(state->settings.poll_seconds, c.poll) << c.sent;
    EXPECT_EQ(state->settings.send_gap_seconds, c.gap) << c.sent;
  }
}

// Arguments are checked before anything is applied, so a refused call must leave neither an event
// nor a settings file behind.
TEST_F(UpdateSettings, RefusesBadArguments) {
  load();
  struct Case {
    const char* payload;
    const char* error;
  };
  const Case cases[] = {
      {R"({})",
       R"("invalid args `settings` for command `update_settings`: command update_settings missing required key settings")"},
      {R"({"settings":{"pollSeconds":-1}})",
       R"("invalid args `settings` for command `update_settings`: invalid value: integer `-1`, expected u32")"},
      {R"({"settings":{"launchAtLogin":"yes"}})",
       R"("invalid args `settings` for command `update_settings`: invalid type: string \"yes\", expected a boolean")"},
  };
  for (const Case& c : cases) {
    const auto answer = call("update_settings", c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.error);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
}

// An array fills the members by position: "me" is the Apple ID and 20 the poll seconds. The
// members it does not reach take their defaults, here a send gap of 30 and both switches off.
TEST_F(UpdateSettings, ArrayFormFillsTheRest) {
  load();
  ASSERT_EQ(call("update_settings", R"({"settings":["me",20]})").json, "null");
  EXPECT_EQ(lock_state(app_)->settings, (records::Settings{"me", 20, 30, false, false}));
}

TEST_F(UpdateSettings, LaunchAtLoginFollowsTheSetting) {
  load();
  ASSERT_EQ(call("update_settings", R"({"settings":{"launchAtLogin":true}})").json, "null");
  EXPECT_TRUE(fs::exists(launch_->entry_path()));
  // A missing member is its default, which switches the entry off again.
  ASSERT_EQ(call("update_settings", R"({"settings":{}})").json, "null");
  EXPECT_FALSE(fs::exists(launch_->entry_path()));
}

TEST_F(UpdateSettings, AFailedSaveIsLoggedAndTheSettingsStillApply) {
  load();
  // A folder in the file's place makes the write fail for every account, even root, which
  // permission bits would not stop.
  fs::create_directories(data_ / "settings.json");
  // log_lines() returns everything since the start of the test, so the count from before the call
  // is needed to show that the failed save adds exactly one line.
  const size_t before = log_lines().size();
  const auto answer = call("update_settings", R"({"settings":{"pollSeconds":99}})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json,
            R"("Your settings apply now but could not be saved to settings.json: is a directory.")");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back().rfind("ERROR shell could not write settings.json: ", 0), 0u) << lines.back();
  EXPECT_EQ(lock_state(app_)->settings.poll_seconds, 99u);
  EXPECT_EQ(events_named("tw:state").size(), 1u);
}

using FailedSaves = ShellTest;

// The state is loaded once and stays in memory while the data folder is replaced for each case.
// Changes therefore add up over the cases: the zoom goes on from 1.05 to 1.1 and so on, which is
// why each case compares with the value read just before its call.
TEST_F(FailedSaves, AnswerWhatWasNotSavedAndWhyWhileTheChangeApplies) {
  load();
  enum class Setup { data_is_a_file, state_is_a_folder, read_only_folder };
  struct Case {
    Setup setup;
    const char* command;
    const char* payload;
    const char* answer;
  };
  const Case cases[] = {
      {Setup::data_is_a_file, "update_settings", R"({"settings":{"pollSeconds":40}})",
       R"("Your settings apply now but could not be saved to settings.json: not a directory.")"},
      {Setup::data_is_a_file, "step_ui_zoom", R"({"step":"in"})",
       R"("The zoom applies now but could not be saved to state.json: not a directory.")"},
      {Setup::data_is_a_file, "finish_setup", "{}",
       R"("Setup is finished for now but could not be saved to state.json: not a directory.")"},
      {Setup::state_is_a_folder, "step_ui_zoom", R"({"step":"in"})",
       R"("The zoom applies now but could not be saved to state.json: is a directory.")"},
      {Setup::read_only_folder, "update_settings", R"({"settings":{"pollSeconds":40}})",
       R"("Your settings apply now but could not be saved to settings.json: permission denied.")"},
      {Setup::read_only_folder, "step_ui_zoom", R"({"step":"in"})",
       R"("The zoom applies now but could not be saved to state.json: permission denied.")"},
  };
  for (const Case& c : cases) {
    // Clears what the case before left, be it a plain file or a folder, so each failure has a
    // single cause.
    fs::remove_all(data_);
    switch (c.setup) {
      case Setup::data_is_a_file:
        write_text(data_, "x");
        break;
      case Setup::state_is_a_folder:
        fs::create_directories(data_ / "state.json");
        break;
      case Setup::read_only_folder:
        // The owner's rights do not bind the superuser.
        if (::geteuid() == 0) continue;
        fs::create_directories(data_);
        // Without the write permission the folder can still be listed and entered, but no file can
        // be created in it. It stays empty, so the next turn can remove it through its writable
        // parent.
        fs::permissions(data_, fs::perms::owner_read | fs::perms::owner_exec);
        break;
    }
    // The lock lives only until the end of this statement, so it is free again when the command
    // runs.
    const double zoom_before = lock_state(app_)->remembered.ui_zoom;
    const auto answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.json, c.answer) << c.command;
    auto state = lock_state(app_);
    // As a string_view the name is compared by its text; comparing the char pointers would compare
    // addresses.
    const std::string_view command = c.command;
    if (command == "update_settings") {
      EXPECT_EQ(state->settings.poll_seconds, 40u);
    } else if (command == "step_ui_zoom") {
      EXPECT_DOUBLE_EQ(state->remembered.ui_zoom, zoom_before + 0.05);
    } else {
      EXPECT_TRUE(state->remembered.setup_done);
    }
  }
  std::error_code ignored;
  // Makes the folder writable again for the teardown. For root the read-only cases are skipped
  // after data_ was removed, so there may be nothing to change, and the error code keeps that from
  // throwing.
  fs::permissions(data_, fs::perms::owner_all, ignored);
}

// Goes through a refusing store, an accepting store and the way back in one session. The command
// answers null even when the store then refuses, because the token is moved later on a worker.
// After a refusal the setting is false again in memory and on disk and the token file is
// unchanged, though the cache and its key are gone.
TEST_F(UpdateSettings, EncryptionIsOnOnlyWhenTheStoreTookTheToken) {
  load();
  fs::create_directories(data_ / "cache");
  // The padding tells the paths apart: a refused move leaves these bytes as they are, a successful
  // one stores the trimmed "tok", and switching encryption off later writes "tok" back without the
  // padding.
  write_text(data_ / "refresh-token", " tok \n");
  write_text(data_ / "cache-key", "k");
  store_->refuse(platform::MemoryCredentialStore::Operation::set, "The keyring is locked.");
  ASSERT_EQ(call("update_settings", R"({"settings":{"encryptLocalData":true}})").json, "null");
  app_.pool().drain();  // the switch moves the token on a worker
  EXPECT_FALSE(shell::local_encryption());
  EXPECT_FALSE(lock_state(app_)->settings.encrypt_local_data);
  EXPECT_FALSE(load_settings(data_)->encrypt_local_data);
  EXPECT_EQ(read_text(data_ / "refresh-token"), " tok \n");
  EXPECT_FALSE(fs::exists(data_ / "cache-key"));
  EXPECT_FALSE(fs::exists(data_ / "cache"));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "WARN shell store: keychain refused (The keyring is locked.) — local encryption stays off");

  store_->accept(platform::MemoryCredentialStore::Operation::set);
  ASSERT_EQ(call("update_settings", R"({"settings":{"encryptLocalData":true}})").json, "null");
  app_.pool().drain();
  EXPECT_TRUE(shell::local_encryption());
  EXPECT_TRUE(load_settings(data_)->encrypt_local_data);
  const auto entries = store_->entries();
  // Must stop the test on failure, since begin() of an empty collection may not be dereferenced
  // below.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.begin()->first.starts_with("crm-refresh-token.")) << "named after the folder's session";
  EXPECT_EQ(entries.begin()->second, "tok");
  EXPECT_FALSE(fs::exists(data_ / "refresh-token"));

  // Switching off reverses the move: the token returns to its file and its entry leaves the store,
  // so that it is kept in one place only.
  ASSERT_EQ(call("update_settings", R"({"settings":{"encryptLocalData":false}})").json, "null");
  app_.pool().drain();
  EXPECT_FALSE(shell::local_encryption());
  EXPECT_FALSE(load_settings(data_)->encrypt_local_data);
  EXPECT_EQ(read_text(data_ / "refresh-token"), "tok");
  EXPECT_TRUE(store_->entries().empty());
}

using Zoom = ShellTest;

TEST_F(Zoom, StepsSaveAnnounceAndPersist) {
  load();
  struct Case {
    const char* step;
    const char* answer;
  };
  // A step is 0.05, and the answer is the new factor as JSON, where a whole number keeps its
  // fraction: 1.0, not 1. The sums must also print without rounding noise, as 1.1 does after two
  // steps in.
  const Case cases[] = {{"in", "1.05"}, {"out", "1.0"}, {"out", "0.95"}, {"reset", "1.0"},
                        {"in", "1.05"}, {"in", "1.1"},  {"reset", "1.0"}};
  for (const Case& c : cases) {
    EXPECT_EQ(call("step_ui_zoom", std::string(R"({"step":")") + c.step + "\"}").json, c.answer) << c.step;
  }
  // Every call announces its factor, the resets included, so seven calls make seven events.
  EXPECT_EQ(events_named("tw:ui-zoom").size(), std::size(cases));
  EXPECT_EQ(events_named("tw:ui-zoom").back().payload, "1.0");

  // From 1.0 it takes 20 steps to reach 2.0, so 30 run well into the ceiling. One more step there
  // still answers 2.0 and still sends an event, although the factor does not change.
  for (int i = 0; i < 30; ++i) call("step_ui_zoom", R"({"step":"in"})");
  clear_events();
  EXPECT_EQ(call("step_ui_zoom", R"({"step":"in"})").json, "2.0");
  ASSERT_EQ(events_named("tw:ui-zoom").size(), 1u);
  EXPECT_EQ(events_named("tw:ui-zoom")[0].payload, "2.0");
  // From 2.0 down to 0.5 is 30 steps, so 40 run into the floor. The step in after that must give
  // 0.55 at once, which shows that steps past a limit are not saved up.
  for (int i = 0; i < 40; ++i) call("step_ui_zoom", R"({"step":"out"})");
  EXPECT_EQ(call("step_ui_zoom", R"({"step":"out"})").json, "0.5");
  call("step_ui_zoom", R"({"step":"in"})");
  EXPECT_EQ(call("ui_zoom").json, "0.55");

  // A new process starts at the saved factor.
  EXPECT_DOUBLE_EQ(load_state_file(data_)->ui_zoom, 0.55);
  load();
  EXPECT_EQ(call("ui_zoom").json, "0.55");
}

TEST_F(Zoom, UnknownStepsAreRefusedQuoted) {
  load();
  struct Case {
    const char* payload;
    const char* error;
  };
  // Step names are matched exactly, with case and spaces counting. In the last case the payload
  // decodes to a"b\, which the message quotes with its own escapes as "a\"b\\"; encoding that
  // message as JSON escapes it a second time, hence the run of backslashes.
  const Case cases[] = {{R"({"step":"In"})", R"("\"In\" is not a zoom step")"},
                        {R"({"step":" in"})", R"("\" in\" is not a zoom step")"},
                        {R"({"step":"a\"b\\"})", R"("\"a\\\"b\\\\\" is not a zoom step")"}};
  for (const Case& c : cases) {
    const auto answer = call("step_ui_zoom", c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.error);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(fs::exists(data_ / "state.json"));
}

using AppEvents = ShellTest;

TEST_F(AppEvents, NamesAreTrimmedAndChecked) {
  struct Case {
    const char* payload;
    const char* answer;
    const char* event;  // nullptr: nothing sent
  };
  // Outer spaces are trimmed before the check, and the accepted name is sent behind "tw:app/".
  // Letters and digits of other scripts pass, as ñ and the Arabic digit do, while an inner space
  // or a dot is refused. A name that is blank after trimming gets a message of its own.
  const Case cases[] = {
      {R"({"name":"  open-deal ","payload":{"id":5}})", "null", "tw:app/open-deal"},
      {R"({"name":"a/b:c_d","payload":null})", "null", "tw:app/a/b:c_d"},
      {R"({"name":"ñandú٣","payload":1})", "null", "tw:app/ñandú٣"},
      {R"({"name":" \t ","payload":1})", R"("an app event needs a name")", nullptr},
      {R"({"name":"two words","payload":1})",
       R"("broadcast two words: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")",
       nullptr},
      {R"({"name":"a.b","payload":1})",
       R"("broadcast a.b: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.")",
       nullptr},
  };
  for (const Case& c : cases) {
    // Starts each case with no events, so that a size of 1 below can only come from this case.
    clear_events();
    EXPECT_EQ(call("broadcast_app_event", c.payload).json, c.answer) << c.payload;
    const auto sent = events();
    if (c.event == nullptr) {
      EXPECT_TRUE(sent.empty()) << c.payload;
    } else {
      ASSERT_EQ(sent.size(), 1u) << c.payload;
      EXPECT_EQ(sent[0].name, c.event);
    }
  }
  clear_events();
  // A null payload must arrive as the JSON text null and not as empty text.
  call("broadcast_app_event", R"({"name":"x","payload":null})");
  EXPECT_EQ(events()[0].payload, "null");
}

using ShellLog = ShellTest;

TEST_F(ShellLog, RendererLinesCappedAndMapped) {
  // One line here and 149 from the loop make 150, of which the first 100 are logged and the rest
  // dropped. The unknown member "extra" is ignored, and a line sent as "Error" is logged as WARN.
  std::string payload = R"({"lines":[{"level":"Error","message":"first","extra":1})";
  for (int i = 1; i < 150; ++i) payload += R"(,{"level":"info","message":"m"})";
  payload += "]}";
  EXPECT_EQ(call("log_lines", payload).json, "null");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines[0], "WARN renderer first");
  EXPECT_EQ(lines[1], "INFO renderer m");

  // A line without its message refuses the whole call as a bad argument instead of being skipped.
  const auto missing = call("log_lines", R"({"lines":[{"level":"info"}]})");
  EXPECT_EQ(missing.json, R"("invalid args `lines` for command `log_lines`: missing field `message`")");
}

using Diagnostics = ShellTest;

// A fixed clock in milliseconds, which makes the export's file name predictable. The name goes
// down to the second and has dashes for the colons of the time, while exportedAt keeps the
// milliseconds.
int64_t may_first() {
  return 1'777'626'187'045;
}  // 2026-05-01T09:03:07.045Z

TEST_F(Diagnostics, WritesAValidMaskedDocumentBesideTheLog) {
  log::open(root_ / "logs", "com.tarnwick.vantrel", "com.tarnwick.vantrel");
  log::info("before the export, mail ann@example.com");
  log::testing::set_clock(may_first);
  const auto answer = call("export_diagnostics",
                           R"({"client":{"who":"ann@example.com","phone":4155550123,"big":12345678901234567,)"
                           R"("auth":"Bearer abc.def","list":[1.5,"x"],"ann@example.com":true}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  const fs::path file = root_ / "logs" / "diagnostics-2026-05-01T09-03-07Z.json";
  EXPECT_EQ(answer.json, "\"" + file.string() + "\"");
  ASSERT_EQ(revealed_.size(), 1u);
  EXPECT_EQ(revealed_[0], file);

  const std::string text = read_text(file);
  auto document = json::parse(text);
  ASSERT_TRUE(document) << text;
  EXPECT_EQ(text.rfind("{\n  \"exportedAt\": \"2026-05-01T09:03:07.045Z\",\n  \"appVersion\": \"", 0), 0u)
      << text;
  // Masking covers values of any depth and member names too. The ten-digit number becomes the
  // string "[phone]", while the 17-digit one is too long for a phone number and must keep its
  // exact integer value.
  const Json& client = (*document)["client"];
  EXPECT_EQ(client["who"], "[email]");
  EXPECT_EQ(client["phone"], "[phone]");
  EXPECT_EQ(client["big"], 12345678901234567u);
  EXPECT_EQ(client["auth"], "Bearer [redacted]");
  EXPECT_EQ(client["list"], Json::array({1.5, "x"}));
  EXPECT_TRUE(client.contains("[email]"));
  const std::vector<std::string> keys{"exportedAt", "appVersion", "buildCommit", "bundleId", "os",
                                      "arch",       "machine",    "client",      "logTail"};
  // The order of the members is checked in the raw text, where each must start further on than the
  // one before. The newline and two spaces in the search limit it to top-level members, since
  // nested ones are indented more deeply.
  size_t at = 0;
  for (const auto& key : keys) {
    const size_t found = text.find("\n  \"" + key + "\": ");
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GT(found + 1, at) << key;
    at = found + 1;
  }
  EXPECT_EQ((*document)["bundleId"], "com.tarnwick.vantrel");
  // The short revision the build was configured from (or the words that say there was none).
  const std::string commit = (*document)["buildCommit"].get<std::string>();
  const bool revision = commit.size() == 12 && commit.find_first_not_of("0123456789abcdef") == std::string::npos &&
                        commit != "000000000000";
  EXPECT_TRUE(revision || commit == "not built from a git checkout") << commit;
  const Json& tail = (*document)["logTail"];
  // The tail is read before the export logs its own line: that line is the newest in the log below
  // but is missing from the document.
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_NE(tail[0].get<std::string>().find("before the export, mail [email]"), std::string::npos);
  EXPECT_EQ(log_lines().back(), "INFO shell diagnostics exported to " + file.string());
}

TEST_F(Diagnostics, MasksSecretsByKeyAndLongHexRunsAndSecretKeys) {
  log::open(root_ / "logs", "com.tarnwick.vantrel", "com.tarnwick.vantrel");
  const std::string hex64(64, 'c');
  const std::string hex40 = "0123456789ABCDEF0123456789ABCDEF01234567";
  struct Case {
    const char* key;
    std::string value;     // as JSON
    std::string expected;  // as JSON
  };
  // A telling key masks its whole value whatever the type, so 42 and an object both become
  // "[redacted]", but null stays null. "keyboard" shows that merely containing "key" is not
  // enough. Under harmless keys the value decides: hex runs of 40 and 64 digits are masked, and a
  // UUID or eight hex digits are kept.
  const Case cases[] = {
      {"password", R"("hunter2")", R"("[redacted]")"},
      {"refreshToken", R"("REFRESHTOKEN-Z9k4mm")", R"("[redacted]")"},
      {"digest", "\"" + hex64 + "\"", R"("[redacted]")"},
      {"revision", "\"rev " + hex40 + " ok\"", R"("rev [redacted] ok")"},
      {"note", R"("sk_live_abcdefgh1234")", R"("[redacted]")"},
      {"client_secret", R"("s3")", R"("[redacted]")"},
      {"X-API-KEY", R"("k")", R"("[redacted]")"},
      {"APIKey", R"(42)", R"("[redacted]")"},
      {"Authorization", R"("Basic YWxhZGRpbjpvcGVu")", R"("[redacted]")"},
      {"user_credentials", R"({"name":"ann","pin":"1234"})", R"("[redacted]")"},
      {"accessToken", R"(null)", R"(null)"},
      {"keyboard", R"("dvorak")", R"("dvorak")"},
      {"requestId", R"("123e4567-e89b-12d3-a456-426614174000")", R"("123e4567-e89b-12d3-a456-426614174000")"},
      {"short", R"("deadbeef")", R"("deadbeef")"},
  };
  std::string client = "{";
  for (const Case& c : cases) client += (client.size() > 1 ? "," : "") + ("\"" + std::string(c.key) + "\":" + c.value);
  client += "}";
  const auto answer = call("export_diagnostics", R"({"client":)" + client + "}");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The answer is the path as a JSON string. This path needs no escapes, so dropping the first and
  // last character, the quotes, gives the file name.
  const std::string text = read_text(answer.json.substr(1, answer.json.size() - 2));
  auto document = json::parse(text);
  ASSERT_TRUE(document) << text;
  for (const Case& c : cases) {
    auto expected = json::parse(c.expected);
    ASSERT_TRUE(expected);
    EXPECT_EQ((*document)["client"][c.key], *expected) << c.key;
  }
  // Searches the whole text, so a copy outside "client" would be found as well. Some entries are
  // only the end of a value, which catches masking that hides just its beginning.
  for (const std::string& secret : {std::string("hunter2"), std::string("Z9k4mm"), hex64, hex40,
                                   std::string("abcdefgh1234"), std::string("YWxhZGRpbjpvcGVu")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(Diagnostics, WithTheLogClosedItGoesToTheLogFolderAndAFailedRevealIsOnlyLogged) {
  const char* old = getenv("XDG_STATE_HOME");
  // setenv may invalidate the pointer getenv gave, so the value is copied first; after that the
  // pointer only tells whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
  set_file_revealer([](const fs::path&) -> Result<void> { return fail("no file manager"); });
  const auto answer = call("export_diagnostics", R"({"client":null})");
  // Restored before the first ASSERT, which would leave the test at once and let the changed
  // variable reach later tests.
  if (old)
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
  ASSERT_TRUE(answer.ok) << answer.json;
  const fs::path folder = root_ / "state" / "com.tarnwick.vantrel" / "logs";
  // The clock is not fixed in this test, so only the part of the name before the time can be
  // compared.
  EXPECT_EQ(answer.json.rfind("\"" + folder.string() + "/diagnostics-", 0), 0u) << answer.json;
  EXPECT_EQ(log_lines().back(), "WARN shell could not reveal the diagnostics file: no file manager");
  auto document = json::parse(read_text(answer.json.substr(1, answer.json.size() - 2)));
  ASSERT_TRUE(document);
  EXPECT_TRUE((*document)["client"].is_null());
  EXPECT_TRUE((*document)["logTail"].empty());
}

// A byte that is not UTF-8 in the log (a crash half-way through a line) hides no later line from the
// export: it is shown as U+FFFD.
TEST_F(Diagnostics, ABadByteInTheLogHidesNoLaterLine) {
  fs::create_directories(root_ / "logs");
  write_text(root_ / "logs" / "vantrel.log", "before the bad byte\n\xFF\nafter the bad byte\n");
  // Opened only after the file was written: opening keeps what is there, so its three lines come
  // before the new one and the tail holds four.
  log::open(root_ / "logs", "com.tarnwick.vantrel", "com.tarnwick.vantrel");
  log::info("the newest line");
  const auto answer = call("export_diagnostics", R"({"client":null})");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto document = json::parse(read_text(answer.json.substr(1, answer.json.size() - 2)));
  ASSERT_TRUE(document);
  const Json& tail = (*document)["logTail"];
  ASSERT_EQ(tail.size(), 4u) << tail.dump();
  EXPECT_EQ(tail[0], "before the bad byte");
  EXPECT_EQ(tail[1], "\uFFFD");
  EXPECT_EQ(tail[2], "after the bad byte");
  EXPECT_NE(tail[3].get<std::string>().find("the newest line"), std::string::npos);
}

// A log file of 1 GiB (here one with nothing written in it, all zeros) costs the export no more than
// an ordinary one: the tail is read from the files' ends, and the newest lines are there.
TEST_F(Diagnostics, AHugeLogFileIsReadOnlyAtItsEnd) {
  log::open(root_ / "logs", "com.tarnwick.vantrel", "com.tarnwick.vantrel");
  log::info("the newest line");
  write_text(root_ / "logs" / "vantrel.log.1", "older\n");
  // Growing the file fills it with zeros, so after "older" comes a single line of almost 1 GiB
  // with no newline in it.
  fs::resize_file(root_ / "logs" / "vantrel.log.1", std::uintmax_t{1} << 30);
  const long long before = vantrel::testing::bytes_read_by(::getpid());
  // A negative count cannot serve as a starting point, so the test stops before using it in the
  // subtraction.
  ASSERT_GE(before, 0);
  const auto answer = call("export_diagnostics", R"({"client":null})");
  const long long read = vantrel::testing::bytes_read_by(::getpid()) - before;
  ASSERT_TRUE(answer.ok) << answer.json;
  // 32 MiB is one thirty-second of the big file, which leaves room for ordinary reads but not for
  // reading that file through.
  EXPECT_LT(read, 32ll << 20);
  auto document = json::parse(read_text(answer.json.substr(1, answer.json.size() - 2)));
  ASSERT_TRUE(document);
  const Json& tail = (*document)["logTail"];
  ASSERT_FALSE(tail.empty());
  EXPECT_NE(tail.back().get<std::string>().find("the newest line"), std::string::npos);
  // The endless line of zeros may appear in the tail, but cut to the limit that holds for each
  // line.
  for (const Json& line : tail) EXPECT_LE(line.get<std::string>().size(), log::kTailLineBytes);
}

using Links = ShellTest;

TEST_F(Links, OpenExternalFollowsTheLinkPolicy) {
  struct Case {
    const char* payload;
    const char* answer;
    const char* opened;
  };
  // The scheme is matched without regard to case, and the address is opened as it was written,
  // less the outer spaces. A web address needs both slashes, so "https:/example.com" is refused,
  // whereas "MAILTO:" and "tel:" pass with nothing after them.
  const Case cases[] = {
      {R"({"url":"  HTTPS://Example.com/A  "})", "null", "HTTPS://Example.com/A"},
      {R"({"url":"MAILTO:"})", "null", "MAILTO:"},
      {R"({"url":"tel:"})", "null", "tel:"},
      {R"({"url":"https:/example.com"})",
       R"("That link is not a web, mail or phone address, so it was not opened.")", nullptr},
      {R"({"url":"ftp://example.com"})",
       R"("That link is not a web, mail or phone address, so it was not opened.")", nullptr},
      {R"({"url":"file:///etc/passwd"})",
       R"("That link is not a web, mail or phone address, so it was not opened.")", nullptr},
      {R"({"url":"example.com"})",
       R"("That link is not a web, mail or phone address, so it was not opened.")", nullptr},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_EQ(call("open_external", c.payload).json, c.answer) << c.payload;
    if (c.opened) expected.push_back(c.opened);
  }
  // Compares the full list in order, so a refused link that was opened all the same would show up
  // as an extra entry.
  EXPECT_EQ(opener_->opened(), expected);
  // From here on the opener fails, and its sentence must reach the page unchanged as the command's
  // answer.
  opener_->fail_with("No application handles it.");
  EXPECT_EQ(call("open_external", R"({"url":"https://x.test"})").json, R"("No application handles it.")");
}

TEST_F(Links, SmallCommands) {
  EXPECT_EQ(call("crm_entity_search", R"({"q":"acme","types":"deals","limit":5})").json, "[]");
  EXPECT_EQ(call("crm_entity_search", R"({"q":"acme"})").json, "[]");
  // The limit is checked as an unsigned number although the valid searches here find nothing.
  EXPECT_EQ(
      call("crm_entity_search", R"({"q":"acme","limit":-1})").json,
      R"("invalid args `limit` for command `crm_entity_search`: invalid value: integer `-1`, expected u32")");

  setenv("TARNWICK_APP_API_URL", " https://api.example.test/ ", 1);
  EXPECT_EQ(call("app_api_origin").json, R"("https://api.example.test")");
  // A variable holding only spaces counts as not set, so the command answers with an error
  // sentence instead of an empty address.
  setenv("TARNWICK_APP_API_URL", "  ", 1);
  EXPECT_EQ(call("app_api_origin").json, R"("The app service isn't configured for this build.")");
  unsetenv("TARNWICK_APP_API_URL");

  const auto disk = call("open_full_disk_access");
  EXPECT_FALSE(disk.ok);
  // Only the start is compared, because the reason after the colon is not fixed by this test.
  EXPECT_EQ(disk.json.rfind(R"("System Settings did not open: )", 0), 0u) << disk.json;
  EXPECT_EQ(log_lines().back().rfind("WARN shell Full Disk Access pane did not open: ", 0), 0u);
}

using ScreenCapture = ShellTest;

TEST_F(ScreenCapture, ProtectionStateAndSwitch) {
  std::vector<bool> applied;
  set_screen_capture_applier([&](bool on) { applied.push_back(on); });
  EXPECT_EQ(call("screen_capture_shell_state").json,
            R"({"enforceable":false,"protected":true,"recorder":null})");
  EXPECT_EQ(call("set_screen_capture_protection", R"({"protected":false})").json, "null");
  EXPECT_EQ(call("screen_capture_shell_state").json,
            R"({"enforceable":false,"protected":false,"recorder":null})");
  EXPECT_EQ(call("set_screen_capture_protection", R"({"protected":true})").json, "null");
  // Only the two switches reached the applier. Protection was already reported as on before the
  // first of them, and asking for the state applies nothing.
  EXPECT_EQ(applied, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace vantrel::shell
