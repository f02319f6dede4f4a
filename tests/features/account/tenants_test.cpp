/*
 * Exercises the commands for a workspace's people, roles, invitations and teams against a fake
 * CRM, then the role derivation by direct calls. A typical test signs in with a tenant number,
 * registers routes, calls a command and compares its JSON answer and the recorded requests. The
 * tenant number matters: 0 means it is not known yet, which the people list tolerates but the
 * commands with the tenant in their path do not. Lists are reshaped for the interface, while
 * changes answer null or a sentence.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "support/refusals.hpp"
#include "features/account/records.hpp"

namespace vantrel::features::account::testing {
namespace {

class Tenants : public AccountTest {};

std::string user_json(int n) {
  return fmt::format(
      R"({{"id":{},"email":"u{}@x.test","roles":[{{"state":"active","role":{{"name":"Member"}}}}]}})", n, n);
}

// A people page of `count` users numbered from `first`, with the pagination object given as text.
std::string people_page(int first, int count, const std::string& pagination) {
  std::string users;
  for (int i = 0; i < count; ++i) users += (i ? "," : "") + user_json(first + i);
  std::string out = R"({"data":{"users":[)" + users + "]}";
  // Empty text leaves the key out altogether, which is a different answer from passing "null" or
  // "{}".
  if (!pagination.empty()) out += R"(,"pagination":)" + pagination;
  return out + "}";
}

// Needs page to be the first parameter with another one after it, because the length is measured
// to the first ampersand. In "page=12&page_size=100" the value starts at 5 and the ampersand is at
// 7, so two characters are read. The "page_size=" part cannot match, as it has no "page=" in it.
int page_of(const RecordedRequest& request) {
  const auto start = request.query.find("page=") + 5;
  return std::stoi(request.query.substr(start, request.query.find('&') - start));
}

TEST_F(Tenants, PeopleArePagedUntilTheTotalIsReached) {
  sign_in_crm(77);
  // Users are numbered from 0 across pages: page 3 holds 200 to 249, so 100 + 100 + 50 reaches the
  // total and the entry at index 249 has id 249. A lost, repeated or misordered page would break
  // one of the checks below.
  fake.on("GET", "/crm/users").handle([](const RecordedRequest& r) {
    const int page = page_of(r);
    return vantrel::testing::FakeReply{
        200, people_page((page - 1) * 100, page == 3 ? 50 : 100, R"({"total":250})")};
  });
  const Answer answer = call("tenant_users");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "page=1&page_size=100");
  EXPECT_EQ(requests[1].query, "page=2&page_size=100");
  EXPECT_EQ(requests[2].query, "page=3&page_size=100");
  EXPECT_EQ(requests[0].headers.find("Authorization").value_or(""), "Bearer crm-token");
  EXPECT_FALSE(requests[0].headers.contains("X-App-Platform"));
  const Json page = parsed(answer.json);
  EXPECT_EQ(page["users"].size(), 250u);
  EXPECT_EQ(page["total"], 250);
  EXPECT_EQ(page["users"][249]["id"], 249);
}

TEST_F(Tenants, PagingStopsWhereTheAnswerSaysNoMore) {
  sign_in_crm(0);
  struct Case {
    const char* pagination;
    size_t pages;
    int64_t total;
    size_t users;
  };
  const Case cases[] = {
      {"", 1, 100, 100},                      // no pagination: the count so far is the total
      {"{}", 1, 0, 100},                      // pagination without total reads 0
      {"null", 1, 100, 100},                  // null counts as missing
      {R"({"total":5000})", 20, 5000, 2000},  // never past page 20
  };
  for (const auto& c : cases) {
    // Requests are counted per case, so those of the previous one must go first.
    fake.clear_requests();
    const std::string pagination = c.pagination;
    // The handler keeps its own copy of the text, since it is stored in the fake beyond this
    // statement. Each page it returns is full, so paging can end just through the total or the
    // page limit: 20 pages of 100 give 2000 users although 5000 are announced.
    fake.on("GET", "/crm/users").handle([pagination](const RecordedRequest& r) {
      return vantrel::testing::FakeReply{200, people_page((page_of(r) - 1) * 100, 100, pagination)};
    });
    const Json page = parsed(call("tenant_users").json);
    EXPECT_EQ(fake.requests().size(), c.pages) << c.pagination;
    EXPECT_EQ(page["total"], c.total) << c.pagination;
    EXPECT_EQ(page["users"].size(), c.users) << c.pagination;
  }
}

TEST_F(Tenants, AFailedPageFailsTheWholeList) {
  sign_in_crm(0);
  fake.on("GET", "/crm/users").handle([](const RecordedRequest& r) {
    if (page_of(r) == 2) return vantrel::testing::FakeReply{500, "oops"};
    // The total of 250 forces a second request after the 100 users of page 1. Those are then
    // dropped: the command answers with the error and no partial list.
    return vantrel::testing::FakeReply{200, people_page(0, 100, R"({"total":250})")};
  });
  // The sentence ends in a parenthesis right before a quote, which would close a plain raw string;
  // the js delimiter prevents that.
  EXPECT_EQ(call("tenant_users").json, R"js("The CRM could not complete this request. (HTTP 500)")js");
}

TEST_F(Tenants, EmptyAnswersGiveEmptyLists) {
  sign_in_crm(77);
  // Null data, a null list inside data and a missing data key are all read as an empty list, not
  // as a malformed answer.
  fake.on("GET", "/crm/users").reply(200, R"({"data":null})");
  fake.on("GET", "/crm/api/v1/tenants/77/roles").reply(200, R"({"data":null})");
  fake.on("GET", "/crm/tenants/77/users/invitations").reply(200, R"({"data":{"invitations":null}})");
  fake.on("GET", "/crm/teams").reply(200, "{}");
  EXPECT_EQ(call("tenant_users").json, R"({"users":[],"total":0})");
  EXPECT_EQ(call("tenant_roles").json, "[]");
  EXPECT_EQ(call("tenant_invitations").json, "[]");
  EXPECT_EQ(call("tenant_teams").json, "[]");
}

TEST_F(Tenants, RolesInvitationsAndTeamsAsTheInterfaceReadsThem) {
  sign_in_crm(77);
  // The unknown field "extra" is dropped, and a role_type that is missing comes out as null, just
  // as the explicit null in role_key does.
  fake.on("GET", "/crm/api/v1/tenants/77/roles")
      .reply(
          200,
          R"({"data":[{"id":3,"name":"Admin","role_key":null,"extra":1},{"id":4,"name":"Viewer","role_key":"viewer","role_type":"system"}]})");
  EXPECT_EQ(
      call("tenant_roles").json,
      R"([{"id":3,"name":"Admin","role_key":null,"role_type":null},{"id":4,"name":"Viewer","role_key":"viewer","role_type":"system"}])");

  // An invitation with two fields is filled up to the full set: id becomes 0, texts become empty
  // and the flag false, while role_assignments and created_at become null.
  fake.on("GET", "/crm/tenants/77/users/invitations")
      .reply(200, R"({"data":{"invitations":[{"email":"a@x.test","expires_at":"2027-01-01T00:00:00Z"}]}})");
  EXPECT_EQ(
      call("tenant_invitations").json,
      R"([{"id":0,"email":"a@x.test","invited_by":"","role_assignments":null,"status":"","is_email_sent":false,"email_error":"","expires_at":"2027-01-01T00:00:00Z","created_at":null}])");

  // A member's user_id is preferred to its id, and id is used when user_id is missing. So the four
  // entries give 7, then 3, and the two without any number are skipped.
  fake.on("GET", "/crm/teams")
      .reply(
          200,
          R"({"data":[{"id":9,"name":"Closers","users":[{"user_id":7,"id":3},{"id":3},{},{"user_id":null,"id":null}]}]})");
  EXPECT_EQ(call("tenant_teams").json, R"([{"id":9,"name":"Closers","memberIds":[7,3]}])");
}

TEST_F(Tenants, AnswersOfTheWrongShapeAreRefused) {
  sign_in_crm(77);
  // Unlike a missing list, an entry without its required name is an error, and it fails the whole
  // command. The check below compares just the start of the message.
  fake.on("GET", "/crm/api/v1/tenants/77/roles").reply(200, R"({"data":[{"id":3}]})");
  const Answer roles = call("tenant_roles");
  EXPECT_FALSE(roles.ok);
  EXPECT_EQ(roles.json.rfind(R"("unexpected response shape: missing field `name`)", 0), 0u) << roles.json;

  fake.on("GET", "/crm/teams").reply(200, "not json");
  EXPECT_EQ(call("tenant_teams").json, R"("bad response: not JSON")");
}

TEST_F(Tenants, TheSignedOutSentenceComesBeforeAnythingElse) {
  // No session is started in this test. The payloads carry their required fields, so the refusal
  // can come from the missing session alone and not from an argument check.
  const vantrel::testing::Refusal cases[] = {
      {"tenant_users", "{}", "Signed out — sign in again to load the workspace's people."},
      {"tenant_roles", "{}", "Signed out — sign in again to load roles."},
      {"tenant_invitations", "{}", "Signed out — sign in again to load invitations."},
      {"tenant_teams", "{}", "Signed out — sign in again to load teams."},
      {"invite_tenant_users", R"({"emails":[],"roleId":1,"teamIds":[]})",
       "Signed out — sign in again to invite someone."},
      {"assign_tenant_user_role", R"({"userId":1,"roleId":1})",
       "Signed out — sign in again to change a role."},
      {"remove_tenant_user_role", R"({"userId":1,"roleId":1})",
       "Signed out — sign in again to change a role."},
      {"remove_tenant_user", R"({"userId":1})", "Signed out — sign in again to remove someone."},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

TEST_F(Tenants, TenantRoutesWaitForTheSignedInTenant) {
  // These commands put the tenant's number in the path, so with 0 they have to stop before
  // sending; the empty request list at the end confirms it.
  sign_in_crm(0);
  for (const char* command : {"tenant_roles", "tenant_invitations"}) {
    EXPECT_EQ(call(command).json, R"("The workspace is still loading. Try again in a moment.")") << command;
  }
  EXPECT_EQ(call("remove_tenant_user", R"({"userId":1})").json,
            R"("The workspace is still loading. Try again in a moment.")");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Tenants, MembershipChangesSendTheirRequestAndAnswerNull) {
  sign_in_crm(77);
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* body;
  };
  // Arguments are passed on as given: addresses keep their blanks, and an empty list or a negative
  // role is left for the CRM to judge. The single roleId becomes a list called roles in an
  // invitation but a plain role_id in an assignment. The two deletions carry everything in the
  // path and send no body.
  const Case cases[] = {
      {"invite_tenant_users", R"({"emails":[" a@x.test ","b@x.test"],"roleId":5,"teamIds":[2,9]})", "POST",
       "/crm/tenants/77/users/invite",
       R"({"emails":[" a@x.test ","b@x.test"],"roles":[5],"team_ids":[2,9]})"},
      {"invite_tenant_users", R"({"emails":[],"roleId":-5,"teamIds":[]})", "POST",
       "/crm/tenants/77/users/invite", R"({"emails":[],"roles":[-5],"team_ids":[]})"},
      {"assign_tenant_user_role", R"({"userId":12,"roleId":3})", "POST", "/crm/tenants/77/users/12/roles",
       R"({"role_id":3})"},
      {"remove_tenant_user_role", R"({"userId":12,"roleId":3})", "DELETE", "/crm/tenants/77/users/12/roles/3",
       ""},
      {"remove_tenant_user", R"({"userId":12})", "DELETE", "/crm/tenants/77/users/12", ""},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on(c.method, c.path).reply(200, R"({"data":{"ok":true}})");
    EXPECT_EQ(call(c.command, c.payload).json, "null") << c.command;
    const auto requests = fake.requests();
    // Exactly one request per change, so a repeated send would be noticed too.
    ASSERT_EQ(requests.size(), 1u) << c.command;
    EXPECT_EQ(requests[0].body, c.body) << c.command;
    EXPECT_EQ(requests[0].headers.find("Authorization").value_or(""), "Bearer crm-token");
  }
}

// The CRM answers many changes with 204 No Content: that is an acceptance, not a broken answer.
TEST_F(Tenants, AChangeAnsweredWithoutABodyIsASuccess) {
  sign_in_crm(77);
  fake.on("DELETE", "/crm/tenants/77/users/12").reply(204);
  EXPECT_EQ(call("remove_tenant_user", R"({"userId":12})").json, "null");
  // An empty body counts as success with status 200 as well as with 204. A body that has content
  // must be JSON, though, so "done" below is refused despite its 200.
  fake.on("POST", "/crm/tenants/77/users/12/roles").reply(200, "");
  EXPECT_EQ(call("assign_tenant_user_role", R"({"userId":12,"roleId":3})").json, "null");
  fake.on("POST", "/crm/tenants/77/users/12/roles").reply(200, "done");
  EXPECT_EQ(call("assign_tenant_user_role", R"({"userId":12,"roleId":3})").json,
            R"("bad response: not JSON")");
}

TEST_F(Tenants, RefusalsAreTheCrmsSentences) {
  sign_in_crm(77);
  // With no body to quote, the sentence is chosen by the status.
  fake.on("DELETE", "/crm/tenants/77/users/12").reply(403);
  EXPECT_EQ(
      call("remove_tenant_user", R"({"userId":12})").json,
      R"js("The CRM refused this request. This account may not hold the permission it needs. (HTTP 403)")js");
  // The CRM's own sentence is used when there is one, with the "Tarnwick Core: " prefix cut off
  // and the status added.
  fake.on("POST", "/crm/tenants/77/users/invite")
      .reply(422, R"({"error":"Tarnwick Core: That address is taken."})");
  EXPECT_EQ(call("invite_tenant_users", R"({"emails":["a@x"],"roleId":1,"teamIds":[]})").json,
            R"js("That address is taken. (HTTP 422)")js");
  // The payload lacks teamIds, so the command fails before sending; the count stays at the one
  // request made just above.
  EXPECT_FALSE(call("invite_tenant_users", R"({"emails":["a@x"],"roleId":1})").ok);
  EXPECT_EQ(fake.count("POST", "/crm/tenants/77/users/invite"), 1u);
}

// --- Role derivation ---------------------------------------------------------------------------

records::RoleAssignment assignment(std::string state, std::optional<std::string> role_name) {
  records::RoleAssignment out;
  out.state = std::move(state);
  if (role_name) out.role = records::RoleRef{*role_name};
  return out;
}

TEST(RoleDerivation, KeysAndMainRole) {
  struct Case {
    bool owner;
    bool system_admin;
    std::vector<records::RoleAssignment> roles;
    std::vector<std::string> keys;
    std::string role;
  };
  // A role counts when its state is exactly "active" or empty; "revoked" and "Active" do not.
  // Names are trimmed, lowercased beyond ASCII and joined with underscores, and "Tenant Admin"
  // becomes "admin". Keys keep their order and duplicates. For the main role the owner flag beats
  // the roles, and so does the system admin flag; otherwise rank decides and not position, so
  // viewer, member, viewer gives member.
  const Case cases[] = {
      {true, false, {assignment("active", "Team Leader")}, {"team_leader"}, "owner"},
      {false, true, {assignment("", "viewer")}, {"viewer"}, "system_admin"},
      {false,
       false,
       {assignment("active", "Tenant Admin"), assignment("revoked", "viewer"), assignment("", "Member")},
       {"admin", "member"},
       "admin"},
      {false, false, {assignment("active", " Sales Manager ")}, {"sales_manager"}, "sales_manager"},
      {false, false, {assignment("active", std::nullopt), assignment("active", "")}, {}, ""},
      {false, false, {assignment("Active", "Admin")}, {}, ""},
      {false,
       false,
       {assignment("", "Viewer"), assignment("", "Member"), assignment("", "Viewer")},
       {"viewer", "member", "viewer"},
       "member"},
      {false, false, {assignment("", "\xC3\x89QUIPE Lead")}, {"\xC3\xA9quipe_lead"}, "\xC3\xA9quipe_lead"},
      {false, false, {}, {}, ""},
  };
  for (const auto& c : cases) {
    records::ServerTenantUser user;
    user.is_owner = c.owner;
    user.is_system_admin = c.system_admin;
    user.roles = c.roles;
    // The main role is worked out from the keys derived here, so an error in the keys can show up
    // in both checks.
    const auto keys = role_keys(user);
    EXPECT_EQ(keys, c.keys) << c.role;
    EXPECT_EQ(main_role(user, keys), c.role);
  }
}

TEST_F(Tenants, APersonCarriesTheDerivedRoles) {
  // The answer omits is_system_admin and the pagination, so the flag comes out false and the total
  // is the count of users, 1. The role is "owner" because of the flag, while roles still lists
  // team_leader.
  sign_in_crm(0);
  fake.on("GET", "/crm/users")
      .reply(
          200,
          R"({"data":{"users":[{"id":4,"email":"e","first_name":"F","last_name":"L","name":"N","status":"s","state":"t","is_owner":true,"is_email_verified":true,"roles":[{"state":"active","role":{"name":"Team Leader"}}]}]}})");
  EXPECT_EQ(
      call("tenant_users").json,
      R"({"users":[{"id":4,"email":"e","first_name":"F","last_name":"L","name":"N","role":"owner","roles":["team_leader"],"status":"s","state":"t","is_owner":true,"is_system_admin":false,"is_email_verified":true}],"total":1})");
}

}  // namespace
}  // namespace vantrel::features::account::testing
