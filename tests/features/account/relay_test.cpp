/*
 * Runs the account commands that turn a JSON payload into a service request, and checks both the
 * request sent and the answer given back. Plain relays share one table that two helpers walk
 * through, while commands with extra rules, such as a readiness read after a write or a reshaped
 * list, have tests of their own. Other tests cover what must stop a command before a request goes
 * out: blank or mistyped values, no session, no address. Replies are replaced between calls, so
 * the order of registering and calling matters.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"

namespace vantrel::features::account::testing {
namespace {

class Relays : public AccountTest {
 protected:
  // Each test here starts signed in; one that needs another state changes it itself.
  void SetUp() override { sign_in_app(); }
};

using vantrel::testing::RelayCase;

// A row gives the command, its arguments, then the expected method, path, query and body, with
// nullptr where there is no body. Text goes out as typed, so ` Google ` keeps its spaces, and body
// keys come out in alphabetical order. A missing or null `limit` becomes 100 for the rep thread
// but is left out for tasks. A task status with a space, a hyphen or an accented letter is dropped
// while the other filters are still sent. `activeOnly` appears only when true.
const RelayCase kRelays[] = {
    {"app_save_onboarding_step", R"({"step":"","answers":null})", "PUT", "/v1/me/onboarding", "",
     R"({"answers":null,"step":""})"},
    {"app_workspace_readiness", "{}", "GET", "/v1/workspace/readiness", "", nullptr},
    {"app_agreement", R"({"kind":"msa"})", "GET", "/v1/workspace/agreements/msa", "", nullptr},
    // A value in a route stays one path segment, whatever it holds.
    {"app_agreement", R"({"kind":"a/b?c"})", "GET", "/v1/workspace/agreements/a%2Fb%3Fc", "", nullptr},
    {"app_update_profile", R"({"patch":{"phone":""}})", "PATCH", "/v1/me/profile", "", R"({"phone":""})"},
    {"app_update_profile", R"({"patch":null})", "PATCH", "/v1/me/profile", "", "null"},
    {"app_delegations", "{}", "GET", "/v1/workspace/delegation", "", nullptr},
    {"app_connect_delegation", R"({"input":{"provider":"google","connection_id":"c1"}})", "PUT",
     "/v1/workspace/delegation", "", R"({"connection_id":"c1","provider":"google"})"},
    {"app_connect_delegation", R"({"input":null})", "PUT", "/v1/workspace/delegation", "", "null"},
    {"app_sync_delegation", R"({"provider":" Google "})", "POST", "/v1/workspace/delegation/sync", "",
     R"({"provider":" Google "})"},
    {"app_disconnect_delegation", R"({"provider":"google"})", "DELETE", "/v1/workspace/delegation",
     "provider=google", nullptr},
    {"app_disconnect_delegation", R"({"provider":""})", "DELETE", "/v1/workspace/delegation",
     "provider=", nullptr},
    // A provider can never add query members of its own.
    {"app_disconnect_delegation", R"({"provider":"a&b=c"})", "DELETE", "/v1/workspace/delegation",
     "provider=a%26b%3Dc", nullptr},
    {"app_list_connections", "{}", "GET", "/v1/connections", "", nullptr},
    {"app_list_storage_accounts", "{}", "GET", "/v1/storage-accounts", "", nullptr},
    {"app_connect_storage_account",
     R"({"provider":"google_drive","connectionId":"c1","label":" Ann@Example.test ","rootFolderId":""})",
     "POST", "/v1/storage-accounts", "",
     R"({"connection_id":"c1","label":" Ann@Example.test ","provider":"google_drive","root_folder_id":""})"},
    {"workspace_api_keys", "{}", "GET", "/v1/workspace/api-keys", "", nullptr},
    {"create_workspace_api_key",
     R"({"name":"  ","scopes":["rows:read","rows:write"],"targetKind":"board","targetId":"b1"})", "POST",
     "/v1/workspace/api-keys", "",
     R"({"name":"  ","scopes":["rows:read","rows:write"],"targetId":"b1","targetKind":"board"})"},
    {"rotate_workspace_api_key", R"({"keyId":"k1"})", "POST", "/v1/workspace/api-keys/k1/rotate", "", "{}"},
    {"board_api_keys", R"({"boardId":"b 1"})", "GET", "/v1/boards/b%201/api-keys", "", nullptr},
    {"create_board_api_key", R"({"boardId":"b1","name":"n","scopes":[]})", "POST", "/v1/boards/b1/api-keys",
     "", R"({"name":"n","scopes":[]})"},
    {"board_api_key_usage", R"({"boardId":"b1","keyId":"k/1"})", "GET", "/v1/boards/b1/api-keys/k%2F1/usage",
     "", nullptr},
    {"definition_api_keys", R"({"key":"deals"})", "GET", "/v1/definitions/deals/api-keys", "", nullptr},
    {"create_definition_api_key", R"({"key":"deals","name":"n","scopes":["a"]})", "POST",
     "/v1/definitions/deals/api-keys", "", R"({"name":"n","scopes":["a"]})"},
    {"definition_api_key_usage", R"({"key":"deals","keyId":"k?1"})", "GET",
     "/v1/definitions/deals/api-keys/k%3F1/usage", "", nullptr},
    {"app_workspace_domains", "{}", "GET", "/v1/workspace/domains", "", nullptr},
    {"app_add_workspace_domain", R"({"domain":" Mail.Example.TEST "})", "POST", "/v1/workspace/domains", "",
     R"({"domain":" Mail.Example.TEST "})"},
    {"app_recheck_workspace_domain", R"({"id":"d1"})", "POST", "/v1/workspace/domains/d1/recheck", "",
     nullptr},
    {"app_inbound_addresses", R"({"domainId":"d1"})", "GET", "/v1/workspace/domains/d1/inbound", "", nullptr},
    {"app_add_inbound_address", R"({"domainId":"d1","localPart":"","routesTo":null})", "POST",
     "/v1/workspace/domains/d1/inbound", "", R"({"localPart":"","routesTo":null})"},
    {"app_update_inbound_address", R"({"id":"i1","patch":{}})", "PATCH", "/v1/workspace/inbound/i1", "",
     "{}"},
    {"app_rep_thread", "{}", "GET", "/v1/workspace/rep/thread", "limit=100", nullptr},
    {"app_rep_thread", R"({"limit":null})", "GET", "/v1/workspace/rep/thread", "limit=100", nullptr},
    {"app_rep_thread", R"({"limit":0})", "GET", "/v1/workspace/rep/thread", "limit=0", nullptr},
    {"app_rep_thread", R"({"limit":4294967295})", "GET", "/v1/workspace/rep/thread", "limit=4294967295",
     nullptr},
    {"app_post_to_rep", R"({"body":"  "})", "POST", "/v1/workspace/rep/thread/messages", "",
     R"({"body":"  "})"},
    {"app_remove_member", R"({"accountId":" AB "})", "DELETE", "/v1/workspace/members/%20AB%20", "", nullptr},
    {"app_remove_team_member", R"({"accountId":"a1","teamId":"t1"})", "DELETE",
     "/v1/workspace/teams/t1/members/a1", "", nullptr},
    {"app_list_tasks", "{}", "GET", "/v1/tasks", "", nullptr},
    {"app_list_tasks", R"({"status":null,"limit":null,"entityRef":null})", "GET", "/v1/tasks", "", nullptr},
    {"app_list_tasks", R"({"status":"open","limit":100,"entityRef":"deals/123"})", "GET", "/v1/tasks",
     "status=open&limit=100&entityRef=deals%2F123", nullptr},
    {"app_list_tasks", R"({"status":"in_review"})", "GET", "/v1/tasks", "status=in_review", nullptr},
    {"app_list_tasks", R"({"status":"in review","limit":10})", "GET", "/v1/tasks", "limit=10", nullptr},
    {"app_list_tasks", R"({"status":"in-review","limit":0})", "GET", "/v1/tasks", "limit=0", nullptr},
    {"app_list_tasks", R"({"status":"ouvert\u00e9","limit":-5})", "GET", "/v1/tasks", "limit=-5", nullptr},
    {"app_list_tasks", R"({"status":"","entityRef":""})", "GET", "/v1/tasks", "", nullptr},
    {"app_list_tasks", R"({"entityRef":"a b~c"})", "GET", "/v1/tasks", "entityRef=a%20b~c", nullptr},
    {"app_list_tasks", R"({"entityRef":"\u00e9"})", "GET", "/v1/tasks", "entityRef=%C3%A9", nullptr},
    {"app_complete_task", R"({"id":42})", "POST", "/v1/tasks/42/complete", "", nullptr},
    {"app_list_task_comments", R"({"id":-1})", "GET", "/v1/tasks/-1/comments", "", nullptr},
    {"app_list_message_placeholders", R"({"ignored":1})", "GET", "/v1/message-placeholders", "", nullptr},
    {"app_list_message_templates", R"({"channel":"email","activeOnly":true})", "GET", "/v1/message-templates",
     "channel=email&activeOnly=true", nullptr},
    {"app_list_message_templates", R"({"channel":"e-mail","activeOnly":true})", "GET",
     "/v1/message-templates", "activeOnly=true", nullptr},
    {"app_list_message_templates", R"({"activeOnly":false})", "GET", "/v1/message-templates", "", nullptr},
    {"app_list_message_templates", "{}", "GET", "/v1/message-templates", "", nullptr},
};

// Argument names need not match the body's: a storage account's `connectionId` goes out as
// `connection_id`, while an API key's `targetId` keeps its name.
TEST_F(Relays, EachSendsItsRequestAndHandsBackTheWholeAnswer) {
  expect_relays(kRelays);
}

TEST_F(Relays, AnEmptyAnswerIsNull) {
  expect_empty_answers_null(kRelays);
}

TEST_F(Relays, FailuresAreTheRequestPathsSentences) {
  fake.on("GET", "/v1/connections").reply(422, R"({"error":{"message":"Nope.","reference_code":"X1"}})");
  // The `js` delimiter is needed because the text itself contains a closing parenthesis followed
  // by a quote, which would end a plain raw string.
  EXPECT_EQ(call("app_list_connections").json, R"js("Nope. (reference X1)")js");
  // A success status does not make up for a body that is not JSON, so this 200 still fails; only
  // the fixed start of the sentence is compared.
  fake.on("GET", "/v1/connections").reply(200, "<html>");
  const Answer shape = call("app_list_connections");
  EXPECT_FALSE(shape.ok);
  EXPECT_EQ(shape.json.rfind(R"("unexpected response shape: )", 0), 0u) << shape.json;
  // With no body to take a message from, the sentence falls back to the status code and its reason
  // phrase.
  fake.on("POST", "/v1/workspace/domains").reply(403);
  EXPECT_EQ(call("app_add_workspace_domain", R"({"domain":"x"})").json, R"("HTTP 403 Forbidden")");
  // The longest message the service can word, with a request id of 3,000 bytes: about 1,100 characters.
  fake.on("GET", "/v1/connections")
      .reply(502, R"({"error":{"message":")" + std::string(1500, 'm') + R"("}})")
      .header("X-Request-Id", std::string(3000, 'r'));
  const Answer long_reference = call("app_list_connections");
  // Message and reference are cut separately, so a long message cannot push the reference out:
  // 1,500 letters become 999 plus an ellipsis, and the 3,000 of the request id become 99 plus an
  // ellipsis. The id stands in because the body has no `reference_code`.
  EXPECT_EQ(long_reference.json, "\"" + std::string(999, 'm') + "\u2026 (reference " + std::string(99, 'r') +
                                     "\u2026)\"");
}

TEST_F(Relays, SignedOutAndUnconfigured) {
  {
    // The enclosing braces release the lock before any command runs.
    auto state = shell::lock_state(app);
    state->app_access_token.reset();
    state->app_refresh_token.reset();
  }
  // The refresh token is kept in a file as well, so memory and file are both emptied to make the
  // app signed out.
  std::filesystem::remove(folder / "app-refresh-token");
  EXPECT_EQ(call("app_delegations").json, R"("Signed out — sign in again.")");
  // An empty address counts as none. Session and address are now both missing, so the sentence
  // that comes back shows which one a command checks first.
  setenv("TARNWICK_APP_API_URL", "", 1);
  EXPECT_EQ(call("app_delegations").json, R"("The app service isn't configured for this build.")");
  EXPECT_EQ(call("app_disconnect_storage_account", R"({"id":"s1"})").json,
            R"("The app service isn't configured for this build.")");
  // The one command that asks for the session before it looks at the address.
  EXPECT_EQ(call("app_remove_connection", R"({"id":"c1"})").json, R"("Signed out — sign in again.")");
  EXPECT_TRUE(fake.requests().empty());
}

// Signed in with no address configured, removing a connection answers the configuration sentence.
TEST_F(Relays, RemovingAConnectionSignedInWithoutAnAddress) {
  // The fixture's session passes the first check, so the missing address is now what
  // `app_remove_connection` reports.
  setenv("TARNWICK_APP_API_URL", "", 1);
  EXPECT_EQ(call("app_remove_connection", R"({"id":"c1"})").json,
            R"("The app service isn't configured for this build.")");
  EXPECT_EQ(call("app_disconnect_storage_account", R"({"id":"s1"})").json,
            R"("The app service isn't configured for this build.")");
  EXPECT_TRUE(fake.requests().empty());
}

// Actions that only confirm: null whatever JSON comes back, but the answer must still be JSON.
TEST_F(Relays, ConfirmationsAnswerNullAndStillDecode) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
  };
  const Case cases[] = {
      {"complete_onboarding", "{}", "POST", "/v1/me/onboarding/complete"},
      {"app_remove_connection", R"({"id":"c1"})", "DELETE", "/v1/connections/c1"},
      {"app_disconnect_storage_account", R"({"id":"s1"})", "DELETE", "/v1/storage-accounts/s1"},
      {"revoke_workspace_api_key", R"({"keyId":"k1"})", "DELETE", "/v1/workspace/api-keys/k1"},
      {"revoke_board_api_key", R"({"boardId":"b1","keyId":"k1"})", "DELETE", "/v1/boards/b1/api-keys/k1"},
      {"revoke_definition_api_key", R"({"key":"deals","keyId":"k1"})", "DELETE",
       "/v1/definitions/deals/api-keys/k1"},
      {"app_delete_workspace_domain", R"({"id":"d1"})", "DELETE", "/v1/workspace/domains/d1"},
      {"app_delete_inbound_address", R"({"id":"i1"})", "DELETE", "/v1/workspace/inbound/i1"},
  };
  // Each command runs against three replies: JSON and an empty body both give null, while the bare
  // word `accepted` is not JSON and fails.
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on(c.method, c.path).reply(200, R"({"data":{"ok":true}})");
    EXPECT_EQ(call(c.command, c.payload).json, "null") << c.command;
    // Counted after the first call, since the two that follow add requests of their own.
    ASSERT_EQ(fake.requests().size(), 1u) << c.command;
    EXPECT_EQ(fake.requests().front().body, "") << c.command;
    fake.on(c.method, c.path).reply(200, "");
    EXPECT_EQ(call(c.command, c.payload).json, "null") << c.command;
    fake.on(c.method, c.path).reply(200, "accepted");
    const Answer bad = call(c.command, c.payload);
    EXPECT_FALSE(bad.ok) << c.command;
    EXPECT_EQ(bad.json.rfind(R"("unexpected response shape: )", 0), 0u) << c.command << bad.json;
  }
}

// Values that would land in a route are refused before anything is sent when blank.
TEST_F(Relays, BlankRouteValuesAreRefusedBeforeSending) {
  // A lone space counts as blank, but other values are not trimmed: the relay table sends ` AB `
  // as `%20AB%20`. A blank id would leave the route without the part that names one record.
  const vantrel::testing::Refusal cases[] = {
      {"app_remove_member", R"({"accountId":""})", "That account id is empty."},
      {"app_delete_inbound_address", R"({"id":" "})", "That inbound address id is empty."},
      {"app_remove_connection", R"({"id":""})", "That connection id is empty."},
      {"app_agreement", R"({"kind":""})", "That agreement key is empty."},
      {"board_api_keys", R"({"boardId":""})", "That board id is empty."},
  };
  expect_refusals(cases);
}

TEST_F(Relays, ArgumentsOfTheWrongTypeAreRefusedBeforeSending) {
  constexpr const char* kInvalid = "invalid args `...";
  // Missing and null differ here. `answers` and `routesTo` may be null, as the relay table shows,
  // but leaving them out is refused, while `rootFolderId` may be empty but not null. Limits depend
  // on the command too: the rep thread refuses -1, whereas tasks accept -5 and refuse the fraction
  // 2.5.
  const vantrel::testing::Refusal cases[] = {
      {"app_agreement", R"({"kind":5})", kInvalid},
      {"app_save_onboarding_step", R"({"step":1,"answers":{}})", kInvalid},
      {"app_save_onboarding_step", R"({"step":"role"})", kInvalid},
      {"app_sync_delegation", R"({"provider":null})", kInvalid},
      {"app_connect_delegation", "{}", kInvalid},
      {"app_connect_storage_account",
       R"({"provider":"p","connectionId":"c","label":"l","rootFolderId":null})", kInvalid},
      {"app_remove_connection", R"({"id":5})", kInvalid},
      {"create_board_api_key", R"({"boardId":"b","name":"n","scopes":"a"})", kInvalid},
      {"app_add_inbound_address", R"({"domainId":"d","localPart":"l"})", kInvalid},
      {"app_rep_thread", R"({"limit":-1})", kInvalid},
      {"app_rep_thread", R"({"limit":2.5})", kInvalid},
      {"app_rep_thread", R"({"limit":"5"})", kInvalid},
      {"app_list_tasks", R"({"limit":2.5})", kInvalid},
      {"app_complete_task", R"({"id":"42"})", kInvalid},
      {"app_list_message_templates", R"({"channel":5})", kInvalid},
      {"app_list_message_templates", R"({"activeOnly":"true"})", kInvalid},
  };
  expect_refusals(cases);
}

TEST_F(Relays, SigningTheAgreementAndKycReturnReadinessAfterTheWrite) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* body;
  };
  // `authorityAttested` goes out as true when it is absent or null, and as false only when the
  // payload says so. The KYC `fields` value becomes the whole body with no wrapper around it, even
  // when it is null.
  const Case cases[] = {
      {"app_sign_msa", R"({"signerName":"","signerTitle":""})", "POST", "/v1/workspace/agreements/msa/sign",
       R"({"authorityAttested":true,"signerName":"","signerTitle":""})"},
      {"app_sign_msa", R"({"signerName":"A","signerTitle":"CEO","authorityAttested":null})", "POST",
       "/v1/workspace/agreements/msa/sign",
       R"({"authorityAttested":true,"signerName":"A","signerTitle":"CEO"})"},
      {"app_sign_msa", R"({"signerName":"A","signerTitle":"CEO","authorityAttested":false})", "POST",
       "/v1/workspace/agreements/msa/sign",
       R"({"authorityAttested":false,"signerName":"A","signerTitle":"CEO"})"},
      {"app_save_kyc", R"({"fields":{"a":"b"}})", "PUT", "/v1/workspace/kyc", R"({"a":"b"})"},
      {"app_save_kyc", R"({"fields":null})", "PUT", "/v1/workspace/kyc", "null"},
      {"app_submit_kyc", R"({"fields":{"a":"b"}})", "POST", "/v1/workspace/kyc/submit", R"({"a":"b"})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    // The write answers with an empty body, so the JSON returned can only come from the readiness
    // request.
    fake.on(c.method, c.path).reply(200, "");
    fake.on("GET", "/v1/workspace/readiness").reply(200, R"({"data":{"unlocked":false}})");
    EXPECT_EQ(call(c.command, c.payload).json, R"({"data":{"unlocked":false}})") << c.command;
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u) << c.command;
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].body, c.body) << c.command << " " << c.payload;
    // Readiness has to come second, because reading it before the write would describe the state
    // the write is about to change.
    EXPECT_EQ(requests[1].path, "/v1/workspace/readiness");

    // A refused write leaves readiness unread.
    fake.clear_requests();
    // This replaces the accepting reply, while the readiness reply stays registered, so a count of
    // 1 shows that readiness was not asked for.
    fake.on(c.method, c.path).reply(422, R"({"error":{"message":"Missing signer."}})");
    EXPECT_EQ(call(c.command, c.payload).json, R"("Missing signer.")") << c.command;
    EXPECT_EQ(fake.requests().size(), 1u) << c.command;
  }
  fake.on("POST", "/v1/workspace/kyc/submit").reply(200, "{}");
  // The write's own `{}` must not stand in for an empty readiness answer, which gives null.
  fake.on("GET", "/v1/workspace/readiness").reply(200, "");
  EXPECT_EQ(call("app_submit_kyc", R"({"fields":{}})").json, "null");
}

TEST_F(Relays, TheKeyTestCarriesTheSecretAndNothingOfTheSession) {
  {
    auto state = shell::lock_state(app);
    state->app_token_expiry = 0;  // due for a refresh, which the key test must not ask for
  }
  fake.on("GET", "/v1/ingest/board").reply(200, R"({"data":{"columns":[1,2]}})");
  const Answer answer = call("test_board_api_key", R"({"secret":"sk_live_1"})");
  EXPECT_EQ(answer.json, R"({"data":{"columns":[1,2]}})");
  const auto requests = fake.requests();
  // A token refresh would show up as a second request, so a count of 1 proves that none was made.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].query, "rows=false&limit=1");
  // The secret takes the app token's place in this header, while the platform header is still
  // sent.
  EXPECT_EQ(requests[0].headers.find("Authorization").value_or(""), "Bearer sk_live_1");
  EXPECT_EQ(requests[0].headers.find("X-App-Platform").value_or(""), "windows");

  // This 401 concerns the tested key and not the session, so it comes back as a plain failure and
  // the device token must still be there afterwards.
  fake.on("GET", "/v1/ingest/board").reply(401);
  EXPECT_EQ(call("test_board_api_key", R"({"secret":"sk_live_2"})").json, R"("HTTP 401 Unauthorized")");
  auto state = shell::lock_state(app);
  EXPECT_EQ(state->device_token.value_or(""), "local-session");
}

TEST_F(Relays, ABlankKeySecretOrOneThatCannotStandInAHeaderIsNotSent) {
  struct Case {
    const char* payload;
    const char* answer;
  };
  // Spaces and a tab count as empty, but a NUL does not and gets the other sentence. The payload's
  // escapes are decoded as JSON, so these secrets hold real control characters. A line break in a
  // header value would end that header, and `X-Evil: 1` would then be read as another one.
  const Case cases[] = {
      {R"({"secret":""})", R"("That API key secret is empty.")"},
      {R"({"secret":"  \t "})", R"("That API key secret is empty.")"},
      {R"({"secret":"\u0000"})", R"("That API key secret holds characters a key cannot have.")"},
      {R"({"secret":"a\nb"})", R"("That API key secret holds characters a key cannot have.")"},
      {R"({"secret":"a\r\nX-Evil: 1"})", R"("That API key secret holds characters a key cannot have.")"},
  };
  for (const Case& c : cases) EXPECT_EQ(call("test_board_api_key", c.payload).json, c.answer) << c.payload;
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Relays, AnUnknownSignInProviderIsRefusedBeforeAnythingIsSent) {
  // Length alone gets this name refused, since its letters are fine: the browser sign-in tests use
  // a single `g` and get through.
  const std::string long_name(65, 'g');
  // The other names fail on content: nothing at all, a NUL, a space, a slash with dots, and
  // letters outside ASCII.
  const std::string cases[] = {
      R"({"provider":""})", R"({"provider":"\u0000"})", R"({"provider":"goo gle"})",
      R"({"provider":"google/../x"})", R"({"provider":"gööglе"})", "{\"provider\":\"" + long_name + "\"}",
  };
  for (const std::string& payload : cases)
    EXPECT_EQ(call("app_oauth_sign_in", payload).json, R"("That sign-in provider is not one this app knows.")")
        << payload;
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(Relays, RiskProfilesAreReshapedForTheOfferDialog) {
  struct Case {
    const char* answer;
    const char* result;
  };
  // `key` fills both `id` and `category`; when it is missing or empty, the id is an empty string
  // and the category null. `scoreMin` counts only as a JSON integer: 620 and -3 pass, while 620.5,
  // 620.0 and the string "620" give null. The list may sit under `data` or be the whole answer.
  // The other shapes here give an empty list, and entries that are not objects are skipped.
  const Case cases[] = {
      {R"({"data":[{"key":"standard","scoreMin":620,"name":"x"}]})",
       R"([{"id":"standard","overallScore":620,"category":"standard","createdAt":null}])"},
      {R"({"data":[{"scoreMin":-3},{"key":"","scoreMin":620.5}]})",
       R"([{"id":"","overallScore":-3,"category":null,"createdAt":null},{"id":"","overallScore":null,"category":null,"createdAt":null}])"},
      {R"({"data":[{"key":"a","scoreMin":620.0},{"key":"b","scoreMin":"620"},{"key":"c"}]})",
       R"([{"id":"a","overallScore":null,"category":"a","createdAt":null},{"id":"b","overallScore":null,"category":"b","createdAt":null},{"id":"c","overallScore":null,"category":"c","createdAt":null}])"},
      {R"([{"key":"bare"}])", R"([{"id":"bare","overallScore":null,"category":"bare","createdAt":null}])"},
      {R"({"items":[{"key":"x"}]})", "[]"},
      {R"({"data":{"key":"x"}})", "[]"},
      {R"({"data":null})", "[]"},
      {R"({"data":[1,"a",null]})", "[]"},
  };
  for (const auto& c : cases) {
    // Registering the route again replaces the previous case's reply. The payload's id plays no
    // part in the route.
    fake.on("GET", "/v1/risk-profiles").reply(200, c.answer);
    EXPECT_EQ(call("list_deal_risk_profiles", R"({"id":"d1"})").json, c.result) << c.answer;
  }
}

}  // namespace
}  // namespace vantrel::features::account::testing
