/*
 * Checks that invitation answers come back with a link made from the web address in the
 * environment and the token the server sent. The fixture sets that address before each test, and
 * the tests script various answers to see which ones gain a link and which pass through. Request
 * bodies are compared as well, since empty fields may be left out.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

class Invites : public WorkspaceTest {
 protected:
  // The two trailing slashes are deliberate input: the links below must still contain a single
  // slash before "?invite=".
  Invites() { setenv("TARNWICK_WEBAPP_URL", "https://app.example//", 1); }
};

TEST_F(Invites, ACreatedInvitationCarriesItsLink) {
  struct Case {
    const char* answer;
    const char* reply;
  };
  // Only a string token earns a link, and it replaces a link the server sent. A number or null
  // token, or an answer of another shape, is returned as it came, and an empty body becomes null.
  const Case cases[] = {
      {R"({"data":{"token":"t&1","link":"old","invite":{"id":"i1"}}})",
       R"({"data":{"invite":{"id":"i1"},"link":"https://app.example/?invite=t&1","token":"t&1"}})"},
      {R"({"data":{"token":7}})", R"({"data":{"token":7}})"},
      {R"({"data":{"token":null}})", R"({"data":{"token":null}})"},
      {R"({"data":"x"})", R"({"data":"x"})"},
      {R"([1])", R"([1])"},
      {"", "null"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("POST", "/v1/workspace/invites").reply(200, c.answer);
    EXPECT_EQ(call("app_create_workspace_invite", R"({"role":"member"})").json, c.reply) << c.answer;
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests().front().body, R"({"role":"member"})");
  }
}

TEST_F(Invites, DirectoryAnswersGetTheirLinks) {
  struct Case {
    const char* answer;
    const char* reply;
  };
  // Entries are handled one by one, so those without a string token stay in place beside those
  // that gain a link. An empty body or null data is reshaped to an object with null links, while
  // links that are not an array are left alone.
  const Case cases[] = {
      {R"({"data":{"links":[{"token":"a"},{"token":null},"x",{"token":"b","link":"old"}],"note":"n"}})",
       R"({"data":{"links":[{"link":"https://app.example/?invite=a","token":"a"},{"token":null},"x",)"
       R"({"link":"https://app.example/?invite=b","token":"b"}],"note":"n"}})"},
      {"", R"({"data":{"links":null}})"},
      {R"({"data":null})", R"({"data":{"links":null}})"},
      {R"({"data":{"links":{"token":"a"}}})", R"({"data":{"links":{"token":"a"}}})"},
      // Neither an object nor null: left as it is.
      {R"({"data":[1]})", R"({"data":[1]})"},
      {R"("text")", R"("text")"},
  };
  fake.on("POST", "/v1/workspace/directory/invite").reply(200, "");
  for (const auto& c : cases) {
    fake.on("POST", "/v1/workspace/directory/sync").reply(200, c.answer);
    EXPECT_EQ(call("app_sync_directory", R"({"provider":"google"})").json, c.reply) << c.answer;
  }
  // Clears the records only; the empty reply scripted for the invite route above still serves both
  // calls below.
  fake.clear_requests();
  EXPECT_EQ(call("app_invite_from_directory", R"({"provider":"google","addresses":[],"role":""})").json,
            R"({"data":{"links":null}})");
  EXPECT_EQ(call("app_invite_from_directory", R"({"provider":"google","addresses":["b@x","a@x"],"role":"admin"})").json,
            R"({"data":{"links":null}})");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  // An empty role is left out of the body, but an empty address list is still sent. Addresses keep
  // the order given.
  EXPECT_EQ(sent[0].body, R"({"addresses":[],"provider":"google"})");
  EXPECT_EQ(sent[1].body, R"({"addresses":["b@x","a@x"],"provider":"google","role":"admin"})");
}

TEST_F(Invites, TheBuiltInAddressServesWhenTheVariableIsEmpty) {
  // An empty variable must behave like a missing one. The checks look for the link's ending and
  // for the absence of the fixture's host, so the built-in address itself is not pinned.
  setenv("TARNWICK_WEBAPP_URL", "", 1);
  fake.on("POST", "/v1/workspace/invites").reply(200, R"({"data":{"token":"t"}})");
  const Answer answer = call("app_create_workspace_invite", R"({"role":"member"})");
  EXPECT_NE(answer.json.find(R"(/?invite=t")"), std::string::npos) << answer.json;
  EXPECT_EQ(answer.json.find("app.example"), std::string::npos) << answer.json;
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
