/*
 * Drives the load of the signed-in account's workspace against a fake server and checks what ends
 * up in the shared application state. Each load test scripts a reply to GET /v1/me, runs the load,
 * then reads the state under its lock or through the get_state command. That state holds a current
 * identity, a workspace name, a role and a remembered identity that is also written to disk. The
 * tests at the end need no server and pin how stage labels are normalised before they are
 * compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "api/app_session.hpp"
#include "core/text.hpp"
#include "features/workspace/stage.hpp"
#include "shell/shell_commands.hpp"
#include "support/log_capture.hpp"
#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

class AccountLoad : public WorkspaceTest {
 protected:
  AccountLoad() { shell::register_shell_commands(shell_table); }

  // An answer that does not parse becomes a default Json, so the test fails on its own
  // expectations and not on a missing value.
  Json snapshot() {
    const Answer answer = vantrel::testing::invoke(shell_table, app, "get_state", "{}");
    return json::parse(answer.json).value_or(Json());
  }
  std::string last_identity() {
    auto state = shell::lock_state(app);
    return state->remembered.last_identity;
  }

  shell::CommandTable shell_table;
};

TEST_F(AccountLoad, StoresTheWorkspaceAndRecordsTheIdentity) {
  // The name is wrapped in a no-break space and a plain space; both must be gone from the state,
  // leaving "Acme".
  fake.on("GET", "/v1/me")
      .reply(200, R"({"data":{"workspace_id":12,"member_id":34,"workspace_name":"\u00a0Acme ","role":"admin"}})");
  api::load_app_workspace(app);
  const Json state = snapshot();
  EXPECT_EQ(state["appWorkspaceName"], "Acme");
  EXPECT_EQ(state["appRole"], "admin");
  // The remembered form joins the prefix "app", the workspace id and the member id with colons, so
  // 12 and 34 give "app:12:34".
  EXPECT_EQ(last_identity(), "app:12:34");
  {
    auto locked = shell::lock_state(app);
    ASSERT_TRUE(locked->app_identity.has_value());
    EXPECT_EQ(locked->app_identity->workspace_id, 12);
    EXPECT_EQ(locked->app_identity->member_id, 34);
  }
  // The identity reached state.json too.
  std::ifstream file(env.folder / "state.json");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("\"app:12:34\""), std::string::npos) << saved;
}

TEST_F(AccountLoad, IdsThatDoNotCountClearTheIdentityButKeepNameAndRole) {
  // A float, a string, zero, null and 2^63, which is one more than a signed 64-bit integer can
  // hold.
  const char* members[] = {"34.0", R"("34")", "0", "null", "9223372036854775808"};
  for (const char* member : members) {
    {
      // Both identities are seeded so that clearing one and keeping the other can be told apart.
      // The inner scope releases the lock before the load updates the same state.
      auto state = shell::lock_state(app);
      state->remembered.last_identity = "app:1:1";
      state->app_identity = shell::AppIdentity{1, 1};
    }
    fake.on("GET", "/v1/me")
        .reply(200, std::string(R"({"data":{"workspace_id":12,"member_id":)") + member +
                        R"(,"workspace_name":"Acme","role":" Admin "}})");
    api::load_app_workspace(app);
    auto state = shell::lock_state(app);
    EXPECT_FALSE(state->app_identity.has_value()) << member;
    EXPECT_EQ(state->remembered.last_identity, "app:1:1") << member;
    EXPECT_EQ(state->app_workspace_name.value_or(""), "Acme") << member;
    EXPECT_EQ(state->app_role.value_or(""), "Admin") << member;
  }
  // `data` present but not an object: the top-level members are not consulted.
  fake.on("GET", "/v1/me").reply(200, R"({"data":null,"workspace_id":1,"member_id":2,"role":"admin"})");
  api::load_app_workspace(app);
  auto state = shell::lock_state(app);
  EXPECT_FALSE(state->app_identity.has_value());
  // The loop above left "Admin" here, so a load that finds no role clears the old one.
  EXPECT_FALSE(state->app_role.has_value());
}

TEST_F(AccountLoad, ASignOutDuringTheRequestStoresNothing) {
  // The reply takes 500 ms and the session ends after about 150 ms, so the sign-out falls while
  // the request is still in flight.
  fake.on("GET", "/v1/me")
      .reply(200, R"({"data":{"workspace_id":5,"member_id":6,"workspace_name":"Late","role":"admin"}})")
      .delay(std::chrono::milliseconds(500));
  std::thread load([this] { api::load_app_workspace(app); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  api::end_session(app);
  // Joining first means the late reply has been dealt with before the state is checked.
  load.join();
  auto state = shell::lock_state(app);
  EXPECT_FALSE(state->app_identity.has_value());
  EXPECT_FALSE(state->app_workspace_name.has_value());
  EXPECT_FALSE(state->app_role.has_value());
  EXPECT_EQ(state->remembered.last_identity, "");
}

TEST_F(AccountLoad, AFailureIsOneWarningAndTouchesNothing) {
  {
    auto state = shell::lock_state(app);
    state->app_role = "admin";
  }
  fake.on("GET", "/v1/me").reply(500);
  vantrel::testing::LogCapture log;
  api::load_app_workspace(app);
  int warnings = 0;
  for (const auto& line : log.lines()) {
    // A match of rfind at position 0 is a starts-with test; the text after the prefix is left
    // open.
    if (line.rfind("WARN shell could not load the app workspace: ", 0) == 0) ++warnings;
  }
  EXPECT_EQ(warnings, 1);
  auto state = shell::lock_state(app);
  EXPECT_EQ(state->app_role.value_or(""), "admin");
}

// Only the status label is normalised; the wanted text is taken as given, which is why
// "Underwriting" does not match itself. Unicode spaces at the ends are trimmed, but a zero-width
// space stays and inner double spaces are not collapsed. Lower-casing may lengthen the text: "İ"
// becomes "i" followed by a combining dot.
TEST(StatusInStage, LabelsAreComparedInTheirStageForm) {
  struct Case {
    const char* label;
    const char* wanted;
    bool match;
  };
  const Case cases[] = {
      {" Underwriting\u00a0", "underwriting", true},
      {"\t\nUNDERWRITING\u3000", "underwriting", true},
      {"\u200bUnderwriting", "underwriting", false},
      {"\u200bUnderwriting", "\u200bunderwriting", true},
      {"Underwriting", "Underwriting", false},
      {"Under  writing", "under writing", false},
      {"İ", "i\u0307", true},
      {"İ", "i", false},
      {" ", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) {
    records::DefinitionStatus status;
    status.groupLabel = c.label;
    EXPECT_EQ(status_in_stage(status, c.wanted), c.match) << c.label << " / " << c.wanted;
  }
  records::DefinitionStatus greek;
  greek.groupLabel = "\u039f\u0394\u039f\u03a3";
  EXPECT_TRUE(status_in_stage(greek, "\u03bf\u03b4\u03bf\u03c2"));   // final sigma
  EXPECT_FALSE(status_in_stage(greek, "\u03bf\u03b4\u03bf\u03c3"));  // small sigma
}

TEST(StageForm, IllFormedTextIsReplacedNotPassedThrough) {
  // The invalid byte turns into U+FFFD while the letters after it are still lower-cased. The
  // literal is split because "AB" would otherwise be read as part of the hex escape.
  EXPECT_EQ(text::stage_form("\xff" "AB"), "\xef\xbf\xbd" "ab");
  EXPECT_EQ(text::lower_case(""), "");
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
