/*
 * Checks the commands that create a CRM team and change its members, from the JSON payload to the
 * request the fake server records. A test signs in to the CRM, scripts a reply, calls the command,
 * then compares the recorded request or the error sentence. Without that sign-in the commands must
 * fail before anything is sent.
 */
#include <gtest/gtest.h>

#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

class CrmTeams : public WorkspaceTest {};

TEST_F(CrmTeams, MembershipChangesGoToTheCrmWithTheirBody) {
  sign_in_crm();
  fake.on("DELETE", "/crm/teams/-3/users").reply(204);
  // The member flag picks the method: false sends DELETE and true sends POST to the same kind of
  // path. Repeated user ids and a negative team id go out unchanged.
  EXPECT_EQ(call("set_team_membership", R"({"teamId":-3,"userIds":[1,2,2],"member":false})").json, "null");
  fake.on("POST", "/crm/teams/7/users").reply(200, R"({"ok":true})");
  EXPECT_EQ(call("set_team_membership", R"({"teamId":7,"userIds":[],"member":true})").json, "null");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].body, R"({"user_ids":[1,2,2]})");
  EXPECT_EQ(sent[0].headers.find("Authorization").value_or(""), "Bearer crm-token");
  EXPECT_EQ(sent[0].headers.find("Content-Type").value_or(""), "application/json");
  EXPECT_FALSE(sent[0].headers.contains("X-App-Platform"));
  EXPECT_EQ(sent[1].body, R"({"user_ids":[]})");
}

TEST_F(CrmTeams, FailuresAreTheCrmSentences) {
  sign_in_crm();
  fake.on("DELETE", "/crm/teams/1/users").reply(403);
  EXPECT_EQ(error_of(call("set_team_membership", R"({"teamId":1,"userIds":[1],"member":false})")),
            "The CRM refused this request. This account may not hold the permission it needs. (HTTP 403)");
  // A successful status with a body that is not JSON is an error, while an empty body, as scripted
  // further down, counts as null.
  fake.on("POST", "/crm/teams").reply(200, "ok");
  EXPECT_EQ(error_of(call("create_team", R"({"name":"N","description":""})")), "bad response: not JSON");
  EXPECT_EQ(fake.requests().back().body, R"({"description":"","name":"N"})");
  fake.on("POST", "/crm/teams").reply(200, "");
  EXPECT_EQ(call("create_team", R"({"name":"N","description":"d"})").json, "null");
}

TEST_F(CrmTeams, WithoutACrmSessionNothingIsSent) {
  EXPECT_EQ(error_of(call("set_team_membership", R"({"teamId":1,"userIds":[1],"member":true})")),
            "Signed out — sign in again to change a team.");
  EXPECT_EQ(error_of(call("create_team", R"({"name":"N","description":""})")),
            "Signed out — sign in again to create a team.");
  // An id given as a string fails as well, and it too sends nothing.
  EXPECT_FALSE(call("set_team_membership", R"({"teamId":"1","userIds":[1],"member":true})").ok);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
