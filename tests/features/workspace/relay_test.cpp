/*
 * Runs workspace commands against a fake platform server and checks the request each one sends and
 * the reply it gives back. Plain relays are rows in one table that feeds two checks, and refusals
 * are rows of command, arguments and message. The remaining tests register an answer on `fake`,
 * run the command through `call`, then compare the reply and, for the script template, the
 * recorded requests. Recorded requests pile up within a test, so a loop that counts them has to
 * clear them first.
 */
#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class WorkspaceRelays : public WorkspaceTest {};

using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

// Each row holds command, arguments, method, path, query and body, with nullptr for no body.
// Values are percent-encoded but not trimmed: ` a1 ` becomes `%20a1%20`, and `a/b` becomes
// `a%2Fb`, which keeps it one path segment. In the bodies, an optional member that is null or
// missing is left out while empty text is sent, so `parentTeamId` can be sent as "". `states` is
// required and goes out even when null. For usage events, an empty `feature` or `cursor` is
// dropped from the query, but an empty `window` stays as `window=`.
const RelayCase kRelays[] = {
    {"app_workspace_members", "{}", "GET", "/v1/workspace/members", "", nullptr},
    {"app_set_member_role", R"({"accountId":" a1 ","role":"owner"})", "PATCH", "/v1/workspace/members/%20a1%20",
     "", R"({"role":"owner"})"},
    {"app_set_member_paused", R"({"accountId":"a/b","paused":true})", "POST", "/v1/workspace/members/a%2Fb/pause",
     "", nullptr},
    {"app_set_member_paused", R"({"accountId":"a1","paused":false})", "POST", "/v1/workspace/members/a1/resume",
     "", nullptr},
    {"app_workspace_invites", "{}", "GET", "/v1/workspace/invites", "", nullptr},
    {"app_team_scope", "{}", "GET", "/v1/workspace/team-scope", "", nullptr},
    {"app_workspace_teams", "{}", "GET", "/v1/workspace/teams", "", nullptr},
    {"app_create_team", R"({"name":"N","leadAccountId":""})", "POST", "/v1/workspace/teams", "",
     R"({"leadAccountId":"","name":"N"})"},
    {"app_update_team", R"({"teamId":"t1"})", "PATCH", "/v1/workspace/teams/t1", "", "{}"},
    {"app_update_team", R"({"teamId":"t1","name":"N","leadAccountId":"","parentTeamId":null})", "PATCH",
     "/v1/workspace/teams/t1", "", R"({"leadAccountId":"","name":"N"})"},
    {"app_update_team", R"({"teamId":"t1","parentTeamId":""})", "PATCH", "/v1/workspace/teams/t1", "",
     R"({"parentTeamId":""})"},
    {"app_add_team_member", R"({"teamId":"t 1","accountId":"a1"})", "PUT", "/v1/workspace/teams/t%201/members/a1",
     "", nullptr},
    {"app_disclosure_states", "{}", "GET", "/v1/workspace/disclosure-states", "", nullptr},
    {"app_save_disclosure_states", R"({"states":[]})", "PUT", "/v1/workspace/disclosure-states", "",
     R"({"states":[]})"},
    {"app_save_disclosure_states", R"({"states":null})", "PUT", "/v1/workspace/disclosure-states", "",
     R"({"states":null})"},
    {"app_execution_profile", "{}", "GET", "/v1/workspace/execution-profile", "", nullptr},
    {"app_save_execution_profile", R"({"name":" Ann ","title":"","email":""})", "PUT",
     "/v1/workspace/execution-profile", "", R"({"email":"","name":" Ann ","title":""})"},
    {"app_workspace_directory", R"({"provider":"google"})", "GET", "/v1/workspace/directory", "provider=google",
     nullptr},
    // The provider is a query value: it can never add parameters of its own.
    {"app_workspace_directory", R"({"provider":"a b&c"})", "GET", "/v1/workspace/directory",
     "provider=a%20b%26c", nullptr},
    {"app_workspace_directory", R"({"provider":"a&x=y"})", "GET", "/v1/workspace/directory",
     "provider=a%26x%3Dy", nullptr},
    {"app_set_directory_provisioning", R"({"provider":"google","autoInvite":false,"defaultRole":null})", "PUT",
     "/v1/workspace/directory/provisioning", "", R"({"autoInvite":false,"provider":"google"})"},
    {"app_set_directory_provisioning", R"({"provider":"google"})", "PUT", "/v1/workspace/directory/provisioning",
     "", R"({"provider":"google"})"},
    {"app_set_directory_provisioning", R"({"provider":"google","defaultRole":""})", "PUT",
     "/v1/workspace/directory/provisioning", "", R"({"defaultRole":"","provider":"google"})"},
    {"app_my_usage", R"({"window":"30d"})", "GET", "/v1/me/usage/summary", "window=30d", nullptr},
    {"app_workspace_usage", R"({"window":""})", "GET", "/v1/workspace/usage/summary", "window=", nullptr},
    {"app_workspace_usage_events", R"({"window":"7d","member":-5,"feature":"calls made","cursor":"a=/+é"})", "GET",
     "/v1/workspace/usage/events", "window=7d&member=-5&feature=calls%20made&cursor=a%3D%2F%2B%C3%A9", nullptr},
    {"app_workspace_usage_events", R"({"window":"","member":null,"feature":"","cursor":""})", "GET",
     "/v1/workspace/usage/events", "window=", nullptr},
    {"app_workspace_key_partner", R"({"keyId":" k1"})", "GET", "/v1/workspace/api-keys/%20k1/partner", "", nullptr},
};

// Both helpers take the same table, so a command added there comes under both checks without
// further code.
TEST_F(WorkspaceRelays, EachSendsItsRequestAndHandsBackTheWholeAnswer) {
  expect_relays(kRelays);
  expect_empty_answers_null(kRelays);
}

// The memories and the template reply with the answer's `data`, or the whole answer without one.
TEST_F(WorkspaceRelays, MemoriesAndTheTemplateReplyWithTheirData) {
  struct Case {
    const char* command;
    const char* path;
    const char* answer;
    const char* reply;
  };
  // With `data` present its sibling `x` is dropped, and the bare array passes through whole. A
  // `data` that is null still counts as present: the reply is null, not the object around it.
  const Case cases[] = {
      {"ulo_memories", "/v1/ulo/memories", R"({"data":[{"id":1}],"x":1})", R"([{"id":1}])"},
      {"ulo_memories", "/v1/ulo/memories", R"([1])", R"([1])"},
      {"caller_script_template", "/v1/me/script-template", R"({"data":null})", "null"},
      {"caller_script_template", "/v1/me/script-template", R"({"spine":[]})", R"({"spine":[]})"},
  };
  // Commands repeat with different answers, so each registration has to take over from the earlier
  // one for the same path.
  for (const auto& c : cases) {
    fake.on("GET", c.path).reply(200, c.answer);
    EXPECT_EQ(call(c.command).json, c.reply) << c.command << " " << c.answer;
  }
}

TEST_F(WorkspaceRelays, TheScriptTemplateSendsItsFourMembersOnly) {
  struct Case {
    const char* input;
    const char* body;  // nullptr: refused, nothing sent
    const char* error;
  };
  // Only `spine`, `branches`, `brief` and `tone` pass; `id` and `model` are dropped. A missing
  // `branches` is filled in as an empty list, but an explicit null is sent as null. `brief` works
  // the other way: null leaves it out. Empty `tone` text is kept, and a missing one is not added.
  // `spine` must be a list with at least one step, and an input that is not an object gets a
  // different message.
  const Case cases[] = {
      {R"({"spine":[1],"brief":null,"tone":"","id":9})", R"({"branches":[],"spine":[1],"tone":""})", nullptr},
      {R"({"spine":[{"s":1}],"branches":null,"brief":{"b":1},"model":"m"})",
       R"({"branches":null,"brief":{"b":1},"spine":[{"s":1}]})", nullptr},
      {R"({"spine":[],"branches":[1]})", nullptr, "A script needs its steps — load the template before saving it."},
      {R"({"spine":{}})", nullptr, "A script needs its steps — load the template before saving it."},
      {R"({})", nullptr, "A script needs its steps — load the template before saving it."},
      {R"([])", nullptr, "The script template did not survive the trip to the shell."},
      {R"(null)", nullptr, "The script template did not survive the trip to the shell."},
  };
  fake.on("PUT", "/v1/me/script-template").reply(200, R"({"data":null})");
  for (const auto& c : cases) {
    // Without this, the count below would include the requests of earlier cases.
    fake.clear_requests();
    // The case text is spliced in raw as the value of `input`, so a case can also pass a list or
    // null.
    const Answer answer = call("save_caller_script_template", std::string(R"({"input":)") + c.input + "}");
    if (c.body) {
      EXPECT_EQ(answer.json, "null") << c.input;
      ASSERT_EQ(fake.requests().size(), 1u) << c.input;
      EXPECT_EQ(fake.requests().front().body, c.body) << c.input;
    } else {
      EXPECT_EQ(error_of(answer), c.error) << c.input;
      // The route is registered and would answer 200, so an empty record shows that the check runs
      // before sending.
      EXPECT_TRUE(fake.requests().empty()) << c.input;
    }
  }
}

// Values that would land in a route are refused before anything is sent when blank.
TEST_F(WorkspaceRelays, BlankRouteValuesAreRefusedBeforeSending) {
  // Blanks count only for this check: an id with other characters is sent with its blanks, as the
  // ` a1 ` row of kRelays shows. Adding a team member checks both ids, each with its own message.
  const Refusal cases[] = {
      {"app_set_member_role", R"({"accountId":"  ","role":"admin"})", "That account id is empty."},
      {"app_set_member_paused", R"({"accountId":"","paused":true})", "That account id is empty."},
      {"app_update_team", R"({"teamId":" "})", "That team id is empty."},
      {"app_add_team_member", R"({"teamId":"t1","accountId":""})", "That account id is empty."},
      {"app_add_team_member", R"({"teamId":"","accountId":"a1"})", "That team id is empty."},
      {"app_workspace_key_partner", R"({"keyId":" "})", "That API key id is empty."},
  };
  expect_refusals(cases);
}

// Arguments of the wrong kind are refused, whatever the sentence, and send nothing.
TEST_F(WorkspaceRelays, ArgumentsOfTheWrongKindSendNothing) {
  // The rows cover text for a boolean, a fraction for a whole number, null for required text, and
  // missing members. `leadAccountId` and `email` may be empty text, as in kRelays, but may not be
  // left out. `member` may be null, while `feature` has to be passed as "" to mean no filter.
  const Refusal cases[] = {
      {"app_set_member_paused", R"({"accountId":"a1","paused":"true"})", ""},
      {"app_workspace_usage_events", R"({"window":"7d","member":1.5,"feature":"","cursor":""})", ""},
      {"app_workspace_usage_events", R"({"window":"7d","feature":null,"cursor":""})", ""},
      {"app_create_team", R"({"name":"N"})", ""},
      {"app_save_execution_profile", R"({"name":"a","title":"b"})", ""},
  };
  expect_refusals(cases);
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
