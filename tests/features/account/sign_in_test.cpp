/*
 * Calls the account commands by name and checks the traces they leave: the JSON answer, the
 * requests the fake recorded, the published state events, the shared state and the files in the
 * data folder. A sign-in answers null whether it succeeds or fails, so its outcome is read from
 * the state or the events. A session that starts also begins an account load in the background, so
 * tests of a successful sign-in avoid exact event counts and look for the event they need. Routes
 * are registered before the command that uses them.
 */
#include "features/account/sign_in.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "account_fixture.hpp"
#include "core/json/reader.hpp"
#include "shell/log.hpp"
#include "support/log_capture.hpp"
#include "support/record_lock.hpp"

namespace vantrel::features::account::testing {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so a test that must tell
// absence from emptiness uses fs::exists instead.
std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

class SignIn : public AccountTest {
 protected:
  // Register these before signing in: the background load may reach the fake as soon as the
  // session starts.
  void answer_account_load() {
    fake.on("POST", "/v1/auth/refresh")
        .reply(200, R"({"accessToken":"a2","refreshToken":"r2","expiresIn":3600})");
    fake.on("GET", "/v1/me")
        .reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Acme","role":"admin"}})");
  }
  // The values are pasted into the JSON without escaping, so they must hold no quotes or
  // backslashes.
  Answer sign_in(const std::string& email = "Ann@Example.test", const std::string& password = "pw") {
    return call("sign_in", R"({"email":")" + email + R"(","password":")" + password + R"("})");
  }
  // True when either token is held, so expecting false demands that both are gone, while expecting
  // true proves no more than one of them.
  bool live_tokens() {
    auto state = shell::lock_state(app);
    return state->app_access_token || state->app_refresh_token;
  }
};

TEST_F(SignIn, SuccessStartsTheSessionAndPublishesTheAttempt) {
  fake.on("POST", "/v1/auth/signin")
      .reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600,"email":"other@x.test"})");
  answer_account_load();

  // The empty password is deliberate input: it goes to the platform unchanged, as the body check
  // below shows, and is not refused locally.
  const Answer answer = sign_in("Ann@Example.test", "");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");

  // Takes the first request, because the background load may already have added others behind it.
  const auto sent = fake.requests().front();
  EXPECT_EQ(sent.path, "/v1/auth/signin");
  EXPECT_EQ(sent.body, R"({"email":"Ann@Example.test","password":""})");
  EXPECT_FALSE(sent.headers.contains("Authorization"));

  // The account load that the session start begins in the background publishes too, in its own time.
  const auto events = state_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0]["busy"], true);
  EXPECT_TRUE(events[0]["authError"].is_null());
  EXPECT_FALSE(events[0]["signedIn"].get<bool>());
  // The first snapshot with busy false closes the attempt. Later ones belong to the account load,
  // so neither the last event nor a fixed index would do.
  auto ended = std::find_if(events.begin(), events.end(), [](const Json& e) { return e["busy"] == false; });
  ASSERT_NE(ended, events.end());
  EXPECT_TRUE((*ended)["authError"].is_null());
  EXPECT_EQ((*ended)["signedIn"], true);
  EXPECT_EQ((*ended)["sessionKind"], "app");

  // The file holds a fixed marker that a session exists; the tokens from the answer are not
  // written here.
  EXPECT_EQ(file_text(folder / "device-token"), "local-session");
  // The address as typed, not the one in the answer, recorded with the session.
  EXPECT_EQ(parsed(file_text(folder / "session-secrets.json"))["account"]["email"], "Ann@Example.test");
}

TEST_F(SignIn, RefusedPasswordEndsWithThePlatformsSentenceInTwoSnapshots) {
  fake.on("POST", "/v1/auth/signin")
      .reply(401, R"({"error":{"message":"Wrong e-mail or password.","reference_code":"R-7"}})");

  EXPECT_EQ(sign_in().json, "null");

  const auto events = state_events();
  // An exact count is possible here because a refused attempt starts no session and so no
  // background load.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["busy"], true);
  EXPECT_TRUE(events[0]["authError"].is_null());
  EXPECT_EQ(events[1]["busy"], false);
  // The platform's reference code is appended to its message: R-7 becomes "(reference R-7)".
  EXPECT_EQ(events[1]["authError"], "Wrong e-mail or password. (reference R-7)");
  EXPECT_EQ(events[1]["signedIn"], false);
  EXPECT_FALSE(fs::exists(folder / "device-token"));
}

TEST_F(SignIn, AnswersWithoutASessionEndTheAttempt) {
  struct Case {
    const char* body;
    const char* error;
  };
  // An empty token, a missing one, a number, an array and an empty body all end the attempt in the
  // same way, even though the status is 200.
  const Case cases[] = {
      {R"({"accessToken":"","refreshToken":"r"})", "The service answered without a session — try again."},
      {R"({"refreshToken":"r"})", "The service answered without a session — try again."},
      {R"({"accessToken":7})", "The service answered without a session — try again."},
      {R"(["a"])", "The service answered without a session — try again."},
      {"", "The service answered without a session — try again."},
  };
  for (const auto& c : cases) {
    fake.on("POST", "/v1/auth/signin").reply(200, c.body);
    EXPECT_EQ(sign_in().json, "null");
    // The lock lives for one pass of the loop and is released before the next sign-in needs the
    // state.
    auto state = shell::lock_state(app);
    EXPECT_EQ(state->sign_in_error.value_or(""), c.error) << c.body;
    EXPECT_FALSE(state->busy);
    EXPECT_FALSE(state->device_token);
  }
}

TEST_F(SignIn, AnAnswerWithoutRefreshTokenStartsTheSessionWithAnEmptyOne) {
  // The access token alone decides: this answer starts a session, while a refresh token beside an
  // empty access token, as in the test above, does not.
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a1"})");
  answer_account_load();
  EXPECT_EQ(sign_in().json, "null");
  auto state = shell::lock_state(app);
  EXPECT_EQ(state->device_token.value_or(""), "local-session");
  EXPECT_FALSE(state->sign_in_error);
}

TEST_F(SignIn, ASecondAttemptWhileBusySendsNothingAndPublishesNothing) {
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a1"})");
  {
    // Stands in for an attempt under way. The earlier error is planted because an attempt that
    // really runs opens with a null authError; finding it intact shows the second attempt changed
    // nothing. The block ends the lock before the call.
    auto state = shell::lock_state(app);
    state->busy = true;
    state->sign_in_error = "earlier";
  }
  EXPECT_EQ(sign_in().json, "null");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(state_events().empty());
  auto state = shell::lock_state(app);
  EXPECT_TRUE(state->busy);
  EXPECT_EQ(state->sign_in_error.value_or(""), "earlier");
}

TEST_F(SignIn, OfTwoAttemptsStartedTogetherOnlyOneRuns) {
  // The delay keeps the first attempt's request open while the other one arrives and finds it
  // busy, so it must outlast the gap between the two thread starts. The 401 means no session and
  // no background load, which keeps the event count at exactly two for the one attempt that ran.
  fake.on("POST", "/v1/auth/signin").reply(401).delay(std::chrono::milliseconds(300));
  auto first = std::async(std::launch::async, [&] { return sign_in(); });
  auto second = std::async(std::launch::async, [&] { return sign_in(); });
  EXPECT_EQ(first.get().json, "null");
  EXPECT_EQ(second.get().json, "null");
  EXPECT_EQ(fake.count("POST", "/v1/auth/signin"), 1u);
  EXPECT_EQ(state_events().size(), 2u);
}

// A session that cannot be marked must not leave usable tokens behind: neither the new ones nor the
// previous session's.
TEST_F(SignIn, AnUnwritableDeviceTokenLeavesNoLiveTokens) {
  sign_in_app("old-token");
  // A directory in the file's place makes the write fail even for the superuser, whom permission
  // bits would not stop.
  fs::create_directory(folder / "device-token");
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a1","refreshToken":"r1"})");

  EXPECT_EQ(sign_in().json, "null");

  EXPECT_FALSE(live_tokens());
  // This file came from the earlier sign-in, so the failed attempt has to clear the old session
  // from disk as well as from memory.
  EXPECT_FALSE(fs::exists(folder / "app-refresh-token"));
  auto state = shell::lock_state(app);
  EXPECT_FALSE(state->device_token);
  EXPECT_FALSE(state->busy);
  // Asks just for some sentence, leaving its wording free.
  EXPECT_FALSE(state->sign_in_error.value_or("").empty());
}

// Who the session is goes into the folder's session record in the same write as the session: a
// state.json that cannot be written takes nothing from a sign-in.
TEST_F(SignIn, TheAddressIsRecordedWithTheSessionWhateverStateJsonIs) {
  fs::create_directories(folder / "state.json");
  fake.on("POST", "/v1/auth/signin").reply(200, R"({"accessToken":"a1","refreshToken":"r1"})");
  answer_account_load();

  EXPECT_EQ(sign_in().json, "null");

  const auto events = state_events();
  auto ended = std::find_if(events.begin(), events.end(), [](const Json& e) { return e["busy"] == false; });
  ASSERT_NE(ended, events.end());
  EXPECT_EQ((*ended)["signedIn"], true);
  // The failed save of state.json is not reported as a sign-in error.
  EXPECT_EQ((*ended)["authError"], nullptr);
  EXPECT_EQ((*ended)["email"], "Ann@Example.test");
  EXPECT_EQ(file_text(folder / "device-token"), "local-session");
  const auto record = json::parse(file_text(folder / "session-secrets.json"));
  // The record is dereferenced on the next line, so a parse failure has to stop the test here.
  ASSERT_TRUE(record) << file_text(folder / "session-secrets.json");
  EXPECT_EQ((*record)["account"]["email"], "Ann@Example.test");
}

// Signing out always ends the session; a state.json that cannot be cleared is the command's answer.
TEST_F(SignIn, SignOutSaysWhenTheClearedStateCannotBeSaved) {
  enum class Setup { state_is_a_folder, read_only_folder };
  struct Case {
    Setup setup;
    const char* answer;
  };
  const Case cases[] = {
      {Setup::state_is_a_folder,
       R"("The sign-out applies now but could not be saved to state.json: is a directory.")"},
      {Setup::read_only_folder,
       R"("The sign-out applies now, but app-refresh-token could not be deleted, and state.json could not )"
       R"(be saved (permission denied), and the end of the session could not be written to )"
       R"(session-secrets.json (permission denied), so any credential entry it has stays until the next )"
       R"(sign-in or sign-out.")"},
  };
  fake.on("POST", "/v1/auth/signout").reply(200, "{}");
  for (const Case& c : cases) {
    sign_in_app();
    std::error_code ignored;
    // Clears what the previous pass left: the directory made by the first case would otherwise
    // still be there and give the second case the wrong failure.
    fs::remove_all(folder / "state.json", ignored);
    if (c.setup == Setup::state_is_a_folder) {
      fs::create_directories(folder / "state.json");
    } else {
      // The owner's rights do not bind the superuser.
      if (::geteuid() == 0) continue;
      // Without the write right, files can still be found and read, but no entry in the folder can
      // be created, renamed or deleted. That is why this case reports three failures at once: the
      // token file, state.json and the session record.
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    }
    const Answer answer = call("sign_out");
    // Rights come back before the checks, so that a failed one cannot leave a folder that resists
    // later writes and cleanup. In the first case this changes nothing that matters.
    fs::permissions(folder, fs::perms::owner_all, ignored);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.answer);
    // The command answers with an error, yet the session in memory is over: an unsaved sign-out
    // still applies to the running app.
    EXPECT_FALSE(live_tokens());
    EXPECT_FALSE(shell::lock_state(app)->device_token);
    EXPECT_EQ(state_events().back()["signedIn"], false);
  }
  // With the obstacle gone the same command answers null, which shows that the errors above came
  // from the folder and not from the sign-out itself.
  fs::remove_all(folder / "state.json");
  sign_in_app();
  EXPECT_EQ(call("sign_out").json, "null");
}

// A write killed in an earlier run left a token in a temporary file: signing out removes it with the
// token files, and leaves files of every other name alone, and another program's file that it holds
// with a record lock.
TEST_F(SignIn, SignOutRemovesTemporaryFilesThatKilledWritesLeft) {
  fake.on("POST", "/v1/auth/signout").reply(200, "{}");
  sign_in_app();
  fs::create_directories(folder / "credentials" / "com.tarnwick.vantrel");
  // The names that count as leftovers: a dot, the name of one of the session's files, ".tmp-" and
  // sixteen hexadecimal digits. The last one lies in a subfolder, so the sweep has to reach there
  // too.
  const char* const left[] = {".app-refresh-token.tmp-0123456789abcdef", ".state.json.tmp-fedcba9876543210",
                              "credentials/com.tarnwick.vantrel/.crm-refresh-token.tmp-0123456789abcdef"};
  // Each name misses by one thing: a suffix that is not hexadecimal, no leading dot, a file that
  // is not the session's. The fourth fits the pattern fully and is spared just because of the lock
  // taken below.
  const char* const others[] = {".app-refresh-token.tmp-notes", "app-refresh-token.tmp-0123456789abcdef",
                                ".notes.txt.tmp-0123456789abcdef", ".state.json.tmp-fedcba9876543211"};
  for (const char* name : left) std::ofstream(folder / name) << "r-old";
  for (const char* name : others) std::ofstream(folder / name) << "mine";
  const vantrel::testing::RecordLockHolder held(folder / ".state.json.tmp-fedcba9876543211");
  // Without the lock that file would rightly be removed, so the test has no meaning if it could
  // not be taken.
  ASSERT_TRUE(held.held());
  EXPECT_EQ(call("sign_out").json, "null");
  for (const char* name : left) EXPECT_FALSE(fs::exists(folder / name)) << name;
  // Comparing the content shows that the file both survived and was not rewritten.
  for (const char* name : others) EXPECT_EQ(file_text(folder / name), "mine") << name;
}

// The page's lines never carry the session's tokens into the log, whatever their shape, nor a password
// or a token given as a pair.
TEST_F(SignIn, ThePagesLinesNeverCarryTheSessionsTokens) {
  fake.on("POST", "/v1/auth/signin")
      .reply(200,
             R"({"accessToken":"acc-plum-harbor-71","refreshToken":"ref-lantern-fig-19","expiresIn":3600})");
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":5,"member_id":6}})");
  EXPECT_EQ(sign_in().json, "null");
  // The two tokens have no marker in the first line that gives them away, so they can be
  // recognised just by comparison with the session's own; that needs a live session when the lines
  // are written.
  ASSERT_TRUE(live_tokens());
  vantrel::testing::LogCapture log;
  // The second line holds values the session does not know, hidden because of the names before
  // them. Redaction ends at the ampersand or the space, so "&next=/" and "done" stay readable.
  const log::RendererLine lines[] = {
      {"info", "fetch with acc-plum-harbor-71, kept ref-lantern-fig-19"},
      {"warn", "GET /login?password=hunter2&next=/ token=s3cr3t done"},
  };
  log::write_renderer_lines(lines);
  // The account load that the sign-in began may log its request meanwhile.
  std::vector<std::string> written;
  for (const auto& line : log.lines())
    if (line.find(" renderer ") != std::string::npos) written.push_back(line);
  EXPECT_EQ(written, (std::vector<std::string>{
                         "INFO renderer fetch with [redacted], kept [redacted]",
                         "WARN renderer GET /login?password=[redacted]&next=/ token=[redacted] done"}));
}

TEST_F(SignIn, WithoutAnAppServiceAddressTheAttemptSaysSo) {
  // An address made of nothing but blanks and a slash counts as no address.
  setenv("TARNWICK_APP_API_URL", " / ", 1);
  EXPECT_EQ(sign_in().json, "null");
  auto state = shell::lock_state(app);
  EXPECT_EQ(state->sign_in_error.value_or(""), "The app service isn't configured for this build.");
}

TEST_F(SignIn, RefreshAccountWithoutASessionLogsAndStillPublishes) {
  // Capturing starts before the command, since the log is the one place where this failure shows:
  // the answer is still null and a snapshot is still published.
  vantrel::testing::LogCapture log;
  EXPECT_EQ(call("refresh_account").json, "null");
  EXPECT_EQ(state_events().size(), 1u);
  bool logged = false;
  for (const auto& line : log.lines()) {
    logged = logged ||
             line.find("could not load the app workspace: Signed out — sign in again.") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(SignIn, RefreshAccountLoadsTheAppWorkspace) {
  sign_in_app();
  // The blanks around the name are there to be trimmed: " Acme " is published as "Acme".
  fake.on("GET", "/v1/me")
      .reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":" Acme ","role":"admin"}})");
  EXPECT_EQ(call("refresh_account").json, "null");
  const auto events = state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["appWorkspaceName"], "Acme");
  EXPECT_EQ(events[0]["appRole"], "admin");
}

TEST_F(SignIn, RefreshAccountOfACrmSessionLoadsTheCrmUser) {
  // Tenant 0 stands for a session whose tenant is not known yet; the load brings in 77.
  sign_in_crm(0);
  fake.on("GET", "/crm/users/me")
      .reply(200,
             R"({"data":{"user":{"id":3,"tenant_id":77,"email":"ann@x.test"},"tenant":{"name":"Acme"}}})");
  EXPECT_EQ(call("refresh_account").json, "null");
  // The kind of session chooses the route, so a CRM session must not ask the app service.
  EXPECT_EQ(fake.count("GET", "/v1/me"), 0u);
  const auto events = state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["sessionKind"], "crm");
  EXPECT_EQ(events[0]["user"]["tenant_id"], 77);
}

TEST_F(SignIn, AppMeReturnsTheWholeAnswer) {
  sign_in_app();
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"id":1},"meta":{"x":true}})");
  const Answer answer = call("app_me");
  EXPECT_TRUE(answer.ok);
  // The answer is passed through with its envelope: data is not unwrapped and meta is kept.
  EXPECT_EQ(answer.json, R"({"data":{"id":1},"meta":{"x":true}})");
  EXPECT_EQ(fake.last_request()->headers.find("Authorization").value_or(""), "Bearer app-token");
}

TEST_F(SignIn, ChangePasswordMakesTheNewPairTheSession) {
  sign_in_app();
  fake.on("POST", "/v1/me/password")
      .reply(200, R"({"accessToken":"n1","refreshToken":"n2","expiresIn":3600})");
  const Answer answer = call("app_change_password", R"({"current":"old pw","next":""})");
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(fake.last_request()->body, R"({"currentPassword":"old pw","newPassword":""})");
  // The new pair has to land in both places: the refresh token n2 on disk, for the next process,
  // and the access token n1 in memory, for the next request.
  EXPECT_EQ(file_text(folder / "app-refresh-token"), "n2");
  auto state = shell::lock_state(app);
  EXPECT_EQ(state->app_access_token.value_or(""), "n1");
  EXPECT_TRUE(state_events().empty());
}

TEST_F(SignIn, ChangePasswordKeepsTheOldPairWhenTheAnswerIsNoPair) {
  sign_in_app();
  // An empty body is read as null and therefore fails to be a pair, although the status is 200.
  fake.on("POST", "/v1/me/password").reply(200, "");
  const Answer answer = call("app_change_password", R"({"current":"a","next":"b"})");
  EXPECT_FALSE(answer.ok);
  // Searching backwards from position 0 makes this a prefix test; the opening quote belongs to the
  // JSON string, and whatever follows the prefix is left open.
  EXPECT_EQ(answer.json.rfind(R"("invalid type: null, expected struct SessionPair)", 0), 0u) << answer.json;
  EXPECT_EQ(file_text(folder / "app-refresh-token"), "app-refresh");
  auto state = shell::lock_state(app);
  EXPECT_EQ(state->app_access_token.value_or(""), "app-token");
}

}  // namespace
}  // namespace vantrel::features::account::testing
