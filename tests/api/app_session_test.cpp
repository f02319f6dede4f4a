/*
 * Exercises token refresh, sign-in, sign-out, session restore and relayed requests against a fake
 * server that records what it receives. A typical test builds its own SignedInApp, seeds tokens in
 * state or on disk, scripts answers by method and path, makes one call, then compares the recorded
 * requests, the token files and the locked state. Two kinds of session appear: the app service
 * refreshes at /v1/auth/refresh with the refresh token in the body, the CRM at /auth/refresh with
 * it as the bearer. Sign-out and start hand work to a pool, so the tests drain it before checking
 * what that work did.
 */
#include "api/app_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "api/crm_session.hpp"
#include "context/endpoints.hpp"
#include "api/relay.hpp"
#include "api/token_store.hpp"
#include "core/json/reader.hpp"
#include "features/registry.hpp"
#include "shell/local_encryption.hpp"
#include "support/invoke.hpp"
#include "support/log_capture.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::api {
namespace {

using namespace std::chrono_literals;
namespace support = vantrel::testing;
namespace fs = std::filesystem;

// Both tokens differ from the ones the tests sign in with, so a check on a header, body or file
// shows whether the old or the renewed pair was used.
constexpr const char* kPair = R"({"accessToken":"new-access","refreshToken":"new-refresh","expiresIn":3600})";

// The placeholder turns a missing file into an ordinary mismatch that names itself in the failure
// text, instead of an access to an empty result.
std::string read_file(const fs::path& path) {
  return read_token_file(path).value_or("<none>");
}

// The expiry is now plus lifetime minus a margin of 300: 1000 + 3600 - 300 = 4300, and a lifetime
// of 0 gives 700, already past. At the ends of int64_t the sum must clamp: min + 10 - 1 - 300
// would fall below the minimum, and signed overflow is undefined behaviour in C++.
TEST(TokenExpiry, SaturatesInsteadOfWrapping) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(token_expiry(1000, 3600), 4300);
  EXPECT_EQ(token_expiry(1000, 0), 700);
  EXPECT_EQ(token_expiry(1000, max), max);
  EXPECT_EQ(token_expiry(0, min), min);
  EXPECT_EQ(token_expiry(min + 10, -1), min);
}

// The stored token starts out expired, so all fifty threads need a new one. They have to share a
// single refresh and then each send their own request with its result.
TEST(AppSession, ExpiredTokenAndFiftyRequestsRefreshOnce) {
  support::SignedInApp env;
  env.sign_in("old-access", "old-refresh", -1);
  // The delay holds the refresh open so that other threads reach the session while it is still
  // running; an instant answer would hardly test the sharing.
  env.fake.on("POST", "/v1/auth/refresh").reply(200, kPair).delay(100ms);
  env.fake.on("GET", "/v1/me").reply(200, R"({"data":{"ok":true}})");

  std::vector<std::future<Result<Json>>> answers;
  for (int i = 0; i < 50; ++i) {
    answers.push_back(std::async(std::launch::async, [&] { return get<Json>(env.app, route("v1/me")); }));
  }
  for (auto& a : answers) {
    auto answer = a.get();
    ASSERT_TRUE(answer) << answer.error().message;
    // The typed read hands back what sits under "data", not the whole envelope.
    EXPECT_EQ(*answer, *json::parse(R"({"ok":true})"));
  }
  EXPECT_EQ(env.fake.count("POST", "/v1/auth/refresh"), 1u);
  EXPECT_EQ(env.fake.count("GET", "/v1/me"), 50u);
  for (const auto& r : env.fake.requests()) {
    if (r.path == "/v1/me") {
      EXPECT_EQ(r.headers.find("Authorization"), "Bearer new-access");
    }
    if (r.path == "/v1/auth/refresh") {
      EXPECT_EQ(r.body, R"({"refreshToken":"old-refresh"})");
      // The refresh proves itself by the refresh token in its body; the expired access token must
      // not travel with it.
      EXPECT_FALSE(r.headers.contains("Authorization"));
    }
  }
  EXPECT_EQ(read_file(env.file(kAppRefreshTokenFile)), "new-refresh");
}

// A 401 on refresh ends the session: the caller gets the signed-out error, the request that needed
// the token is never sent, and both the file and the state lose their tokens.
TEST(AppSession, RefusedRefreshSignsOutAndSendsNothingElse) {
  support::SignedInApp env;
  env.sign_in("old-access", "old-refresh", -1);
  env.fake.on("POST", "/v1/auth/refresh").reply(401);
  env.fake.on("GET", "/v1/me").reply(200, "{}");

  auto answer = relay(env.app, Method::get, route("v1/me"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kSignedOut);
  EXPECT_EQ(env.fake.count("POST", "/v1/auth/refresh"), 1u);
  EXPECT_EQ(env.fake.count("GET", "/v1/me"), 0u);
  EXPECT_FALSE(fs::exists(env.file(kAppRefreshTokenFile)));
  auto s = env.state->lock();
  EXPECT_FALSE(s->device_token) << "the snapshot no longer says signed in";
  EXPECT_FALSE(s->app_refresh_token);
}

// Memory holds A while the file comes to hold B, as if something else had renewed the pair. After
// the refusal of A the file is read again, and its different token earns one more attempt, which
// makes two refresh requests in total.
TEST(AppSession, RefusedRefreshTriesTheFilesNewerTokenOnce) {
  support::SignedInApp env;
  env.sign_in("old-access", "A", -1);
  env.fake.on("POST", "/v1/auth/refresh").handle([&](const support::RecordedRequest& r) {
    // The file is rewritten while A is being refused, so the newer token is there by the time the
    // 401 reaches the caller. A body with another token gets the new pair.
    if (r.body == R"({"refreshToken":"A"})") {
      (void)write_token_file(env.folder, env.file(kAppRefreshTokenFile), "  B\n");
      return support::FakeReply{401, ""};
    }
    return support::FakeReply{200, kPair};
  });
  auto token = app_access_token(env.app);
  ASSERT_TRUE(token) << token.error().message;
  EXPECT_EQ(*token, "new-access");
  EXPECT_EQ(env.fake.count("POST", "/v1/auth/refresh"), 2u);
}

// Forces one order of events: the refresh reaches the server, the session ends, and only then does
// the server answer with a good pair. The late pair must be dropped, or it would sign the user in
// again after sign-out.
TEST(AppSession, RefreshThatFinishesAfterSignOutStoresNothing) {
  support::SignedInApp env;
  env.sign_in("old-access", "old-refresh", -1);
  std::promise<void> refresh_arrived;
  std::promise<void> signed_out;
  auto signed_out_future = signed_out.get_future().share();
  env.fake.on("POST", "/v1/auth/refresh").handle([&](const support::RecordedRequest&) {
    // A promise can be set only once, so a second refresh request would throw here.
    refresh_arrived.set_value();
    // A generous deadline: the answer must come after the sign-out however slow the machine is.
    signed_out_future.wait_for(60s);
    return support::FakeReply{200, kPair};
  });
  env.fake.on("POST", "/v1/auth/signout").reply(200, "{}");
  auto pending = std::async(std::launch::async, [&] { return app_access_token(env.app); });
  // Signing out before the request is in flight would test a different case, so the test waits for
  // the handler to report in.
  ASSERT_EQ(refresh_arrived.get_future().wait_for(60s), std::future_status::ready);
  end_session(env.app);
  // Releases the handler, whose 200 now arrives for a session that no longer exists.
  signed_out.set_value();
  auto token = pending.get();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, kSignedOut);
  // The pool may still be working on the sign-out; the files and state are checked once it has
  // finished.
  env.app.pool().drain();
  EXPECT_FALSE(fs::exists(env.file(kAppRefreshTokenFile)));
  auto s = env.state->lock();
  EXPECT_FALSE(s->app_access_token);
  EXPECT_FALSE(s->app_refresh_token);
}

// With 10 left the access token is still usable, so sign-out sends it as it is and makes no
// refresh. The companion test below uses 3, which falls on the other side of the limit.
TEST(AppSession, SignOutWithAValidTokenUsesItAsBearer) {
  support::SignedInApp env;
  env.sign_in("still-good", "R1", 10);
  env.fake.on("POST", "/v1/auth/signout").reply(200, "{}");
  env.fake.on("POST", "/v1/auth/refresh").reply(200, kPair);
  shell::CommandTable table;
  features::register_all_commands(table);
  // Runs through the command table by name, so the registration of sign_out is covered along with
  // the sign-out itself.
  auto answer = support::invoke(table, env.app, "sign_out", shell::Payload{});
  EXPECT_TRUE(answer.ok) << answer.json;
  env.app.pool().drain();
  ASSERT_EQ(env.fake.count("POST", "/v1/auth/signout"), 1u);
  EXPECT_EQ(env.fake.count("POST", "/v1/auth/refresh"), 0u);
  auto seen = env.fake.last_request();
  EXPECT_EQ(seen->headers.find("Authorization"), "Bearer still-good");
  EXPECT_EQ(seen->body, R"({"refreshToken":"R1"})");
  EXPECT_FALSE(fs::exists(env.file(kAppRefreshTokenFile)));
  EXPECT_FALSE(fs::exists(env.file(kDeviceTokenFile)));
  const auto events = env.events();
  // Stops the test here if no event came, since back() on an empty list is undefined.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "tw:state");
  EXPECT_EQ(events.back().second["signedIn"], false);
}

// The token is too close to expiry to authorise the sign-out request, so a refresh comes first.
// The sign-out then has to name the renewed refresh token, not R1, and the renewed pair must not
// reach the disk because the session is already over.
TEST(AppSession, SignOutWithANearlyExpiredTokenRefreshesFirst) {
  support::SignedInApp env;
  env.sign_in("nearly", "R1", 3);
  env.fake.on("POST", "/v1/auth/signout").reply(200, "{}");
  env.fake.on("POST", "/v1/auth/refresh").reply(200, kPair);
  end_session(env.app);
  env.app.pool().drain();
  EXPECT_EQ(env.fake.count("POST", "/v1/auth/refresh"), 1u);
  auto seen = env.fake.last_request();
  EXPECT_EQ(seen->path, "/v1/auth/signout");
  EXPECT_EQ(seen->headers.find("Authorization"), "Bearer new-access");
  EXPECT_EQ(seen->body, R"({"refreshToken":"new-refresh"})");
  EXPECT_FALSE(fs::exists(env.file(kAppRefreshTokenFile))) << "the refreshed pair is stored nowhere";
}

// start_app_session is given no lifetime, so the access token is stored as expired and the first
// request, for v1/me, refreshes it. That answer then fills in identity, workspace and role.
TEST(AppSession, StartStoresAnExpiredTokenAndMarksTheSession) {
  support::SignedInApp env;
  env.fake.on("GET", "/v1/me")
      .reply(200, R"({"data":{"workspace_id":3,"member_id":9,"workspace_name":" Acme ","role":""}})");
  env.fake.on("POST", "/v1/auth/refresh").reply(200, kPair);
  {
    // The inner scope releases the state before start_app_session needs it. The seeded CRM token
    // shows that starting an app session clears the other kind.
    auto s = env.state->lock();
    s->crm_refresh_token = "crm";
  }
  // A missing refresh token is accepted and reads as empty, whereas an empty access token means
  // there is no session at all.
  auto tokens = parse_session_pair(*json::parse(R"({"accessToken":"a","expiresIn":3600})"));
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->refresh, "");
  EXPECT_EQ(parse_session_pair(*json::parse(R"({"accessToken":"","refreshToken":"r"})")).error().message,
            kNoSession);

  ASSERT_TRUE(start_app_session(env.app, "a", "r", "me@example.com"));
  env.app.pool().drain();
  EXPECT_EQ(read_file(env.file(kDeviceTokenFile)), "local-session");
  EXPECT_EQ(env.fake.count("POST", "/v1/auth/refresh"), 1u) << "the first request refreshes";
  auto s = env.state->lock();
  EXPECT_FALSE(s->crm_refresh_token);
  // Identity is workspace 3 and member 9, remembered as "app:3:9". The workspace name loses its
  // surrounding spaces, and an empty role counts as no role.
  EXPECT_EQ(s->app_identity, (shell::AppIdentity{3, 9}));
  EXPECT_EQ(s->app_workspace_name, "Acme");
  EXPECT_FALSE(s->app_role);
  EXPECT_EQ(s->remembered.last_identity, "app:3:9");
  EXPECT_EQ(s->remembered.email, "me@example.com");
}

// A device token alone cannot be renewed, so restore removes it and leaves the user signed out
// without contacting the server.
TEST(AppSession, RestoreEndsASessionWithoutRefreshTokens) {
  support::SignedInApp env;
  (void)write_token_file(env.folder, env.file(kDeviceTokenFile), "local-session");
  restore_session(env.app);
  env.app.pool().drain();
  EXPECT_FALSE(fs::exists(env.file(kDeviceTokenFile)));
  EXPECT_TRUE(env.fake.requests().empty());
  EXPECT_FALSE(env.state->lock()->device_token);
}

// With local encryption on, the renewed token must land in the credential store and in state, and
// no plain file may appear.
TEST(CrmSession, RenewedRefreshTokenGoesToTheCredentialStoreWhenEncrypted) {
  support::SignedInApp env;
  shell::set_local_encryption(true);
  {
    auto s = env.state->lock();
    s->device_token = "crm-session";
    s->crm_refresh_token = "crm-old";
  }
  env.fake.on("POST", "/auth/refresh").reply(200, R"({"data":{"token":"jwt","refresh_token":"crm-new"}})");
  EXPECT_EQ(crm_access_token(env.app), "jwt");
  // The CRM refresh is authorised by the old refresh token as bearer, with an empty JSON object as
  // body.
  EXPECT_EQ(env.fake.last_request()->headers.find("Authorization"), "Bearer crm-old");
  EXPECT_EQ(env.fake.last_request()->body, "{}");
  EXPECT_FALSE(fs::exists(env.file(kCrmRefreshTokenFile)));
  EXPECT_EQ(keychain_read(kCrmRefreshTokenEntry).value(), "crm-new");
  EXPECT_EQ(env.state->lock()->crm_refresh_token, "crm-new");
}

TEST(CrmSession, RefusedRefreshEndsTheSession) {
  support::SignedInApp env;
  // Capturing has to begin before the refresh, because the warning is written during that call.
  support::LogCapture log;
  {
    auto s = env.state->lock();
    s->device_token = "crm-session";
    s->crm_refresh_token = "crm-old";
  }
  env.fake.on("POST", "/auth/refresh").reply(401, "no");
  EXPECT_EQ(crm_access_token(env.app), std::nullopt);
  EXPECT_FALSE(env.state->lock()->device_token);
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "WARN shell token refresh failed: HTTP 401: no");
}

// With the clock fixed at 1000, an expiry of 1030 counts as soon and 1031 does not, so the limit
// is 30 ahead, inclusive. A token whose payload cannot be read, or whose expiry is not a whole
// number, is reported as not expiring soon.
TEST(CrmSession, TokenExpiryReadsTheExpClaim) {
  auto token = [](std::string payload) { return "h." + payload + ".s"; };
  // Static storage lets the lambda below read the value without a capture.
  static int64_t now = 1000;
  testing::set_clock([] { return now; });
  // {"exp":1031} and {"exp":1030}
  EXPECT_FALSE(token_expires_soon(token("eyJleHAiOjEwMzF9")));
  EXPECT_TRUE(token_expires_soon(token("eyJleHAiOjEwMzB9")));
  EXPECT_FALSE(token_expires_soon(token("eyJleHAiOjEwMzB9=")));  // padding
  EXPECT_FALSE(token_expires_soon(token("eyJleHAiOjEwLjV9")));   // {"exp":10.5}
  EXPECT_FALSE(token_expires_soon("no-dots"));
  // Takes the fixed clock away again, so that later tests in the same process do not run at 1000.
  testing::set_clock(nullptr);
}

// The input lists deals before boards and write before read, so the expected order can come only
// from sorting. Each granted action becomes one "key:action" entry.
TEST(CrmSession, PermissionsAreSortedPairs) {
  auto me = records::from_text<records::MeEnvelope>(
      R"({"data":{"user":{"id":42,"tenant_id":7,"access_policy":{"roles":["r"],"permissions":[
          {"Key":"deals","Actions":{"write":true,"read":true}},{"Key":"boards","Actions":{"read":true}}]}}}})");
  ASSERT_TRUE(me);
  auto user = session_user_from_me(*me);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->permissions, (std::vector<std::string>{"boards:read", "deals:read", "deals:write"}));
  EXPECT_EQ(user->tenant_name, "");
  EXPECT_EQ(session_user_from_me(records::MeEnvelope{}).error().text, "no user in response");
}

}  // namespace
}  // namespace vantrel::api

namespace vantrel::api {
namespace {

// Follows a CRM session from restore to sign-out. Restore is checked without draining the pool, so
// the user must be loaded by the time it returns. The remembered identity is user id, then tenant
// id: "42:7".
TEST(SessionRestore, CrmSessionLoadsItsUserAndIsSignedOutWithoutTheAppService) {
  support::SignedInApp env;
  (void)write_token_file(env.folder, env.file(kDeviceTokenFile), "local-session");
  (void)write_token_file(env.folder, env.file(kCrmRefreshTokenFile), "crm-r");
  env.fake.on("POST", "/auth/refresh").reply(200, R"({"data":{"token":"jwt","refresh_token":""}})");
  env.fake.on("GET", "/users/me")
      .reply(200, R"({"data":{"user":{"id":42,"tenant_id":7,"email":"a@b.c"},"tenant":{"name":"Acme"}}})");
  restore_session(env.app);
  {
    auto s = env.state->lock();
    ASSERT_TRUE(s->crm_user);
    EXPECT_EQ(s->crm_user->tenant_name, "Acme");
    EXPECT_EQ(s->remembered.last_identity, "42:7");
    EXPECT_EQ(s->crm_refresh_token, "crm-r") << "an empty new refresh token keeps the old one";
  }
  EXPECT_EQ(env.fake.last_request()->headers.find("Authorization"), "Bearer jwt");
  EXPECT_FALSE(is_app_session(env.app));
  EXPECT_EQ(signed_in_tenant_id(env.app), 7);
  const auto events = env.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].second["sessionKind"], "crm");

  // Drops the restore's own requests, so the empty list below speaks for the sign-out alone.
  env.fake.clear_requests();
  end_session(env.app);
  env.app.pool().drain();
  EXPECT_TRUE(env.fake.requests().empty()) << "no app-service refresh token, so no sign-out request";
  EXPECT_FALSE(fs::exists(env.file(kCrmRefreshTokenFile)));
  EXPECT_FALSE(env.state->lock()->crm_user);
}

// A CRM session whose refresh token is in a credential store that cannot read it for one run (a
// keyring still locked at login, a store without a descriptor left) is not ended: the run starts
// signed out, says why, and deletes nothing; the next run that reads the store restores it. So with
// local encryption on, and with it off before the one move of the token back out of the store.
TEST(SessionRestore, ACredentialEntryThatCouldNotBeReadEndsNoSession) {
  // Each pass builds a fresh environment, so the first cannot leave tokens or files for the
  // second.
  for (const bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "local encryption on" : "local encryption off");
    support::SignedInApp env;
    shell::set_local_encryption(encrypted);
    (void)write_token_file(env.folder, env.file(kDeviceTokenFile), "local-session");
    // The entry has to be stored before reads are refused; only the get operation fails from then
    // on.
    ASSERT_TRUE(env.credentials->set(kCrmRefreshTokenEntry, "crm-r"));
    env.state->lock()->remembered.last_identity = "42:7";
    env.fake.on("POST", "/auth/refresh").reply(200, R"({"data":{"token":"jwt","refresh_token":""}})");
    env.fake.on("GET", "/users/me").reply(200, R"({"data":{"user":{"id":42,"tenant_id":7}}})");
    env.credentials->refuse(platform::MemoryCredentialStore::Operation::get, "The keyring is locked");
    {
      support::LogCapture log;
      restore_session(env.app);
      env.app.pool().drain();
      EXPECT_EQ(log.lines(),
                std::vector<std::string>{"WARN shell the session is not restored in this run: the "
                                         "credential entry crm-refresh-token could not be read: "
                                         "The keyring is locked"});
    }
    // Without a readable refresh token nothing may be sent, and the device token, the entry and
    // the remembered identity must all survive, because the later restore depends on them.
    EXPECT_TRUE(env.fake.requests().empty());
    EXPECT_EQ(read_file(env.file(kDeviceTokenFile)), "local-session");
    EXPECT_FALSE(fs::exists(env.file(kCrmRefreshTokenFile)));
    EXPECT_FALSE(fs::exists(env.file(kKeychainReclaimedFile)));
    EXPECT_EQ(env.credentials->entries().count(std::string(kCrmRefreshTokenEntry)), 1u);
    EXPECT_EQ(env.state->lock()->remembered.last_identity, "42:7");
    EXPECT_FALSE(env.state->lock()->crm_refresh_token);

    // Stands in for the next run: the same files and entry, now with a store that answers.
    env.credentials->accept(platform::MemoryCredentialStore::Operation::get);
    restore_session(env.app);
    EXPECT_EQ(env.state->lock()->crm_refresh_token, "crm-r");
    EXPECT_TRUE(env.state->lock()->crm_user);
    EXPECT_EQ(read_file(env.file(kDeviceTokenFile)), "local-session");
  }
}

}  // namespace
}  // namespace vantrel::api

namespace vantrel::api {
namespace {

// The remote port identifies the client's end of the connection, so equal ports for two requests
// in a row mean the second reused the first one's connection.
TEST(Relay, RequestsShareOneConnection) {
  support::SignedInApp env;
  env.sign_in("acc", "ref");
  env.fake.on("GET", "/v1/me").reply(200, R"({"data":1})");
  ASSERT_EQ(get<Json>(env.app, route("v1/me")), Json(1));
  ASSERT_EQ(get<Json>(env.app, route("v1/me")), Json(1));
  const auto seen = env.fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

}  // namespace
}  // namespace vantrel::api

namespace vantrel::api {
namespace {

// Compares how the kinds of read treat the same server. Before sign-in a relay fails without
// sending anything; afterwards an optional read takes 404 as a successful "absent", but 410 stays
// an error.
TEST(Relay, OptionalReadsRawReadsAndSignedOutRequests) {
  support::SignedInApp env;
  support::LogCapture log;
  env.fake.on("GET", "/v1/pref").reply(404);
  env.fake.on("GET", "/v1/gone").reply(410);
  env.fake.on("GET", "/v1/rows").reply(200, "not json");
  auto signed_out = relay(env.app, Method::post, route("v1/x"));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message, kSignedOut);
  EXPECT_TRUE(env.fake.requests().empty());

  env.sign_in("acc", "ref");
  auto absent = get_optional(env.app, route("v1/pref"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto gone = get_optional(env.app, route("v1/gone"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "HTTP 410 Gone");
  // The raw read returns the body untouched, so text that is not JSON is no failure.
  EXPECT_EQ(get_raw(env.app, route("v1/rows")), "not json");
  // Exactly two lines are expected: the statuses 404 and 410 are logged, while the refused
  // signed-out call and the 200 leave no trace.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"INFO api GET /v1/pref -> 404", "INFO api GET /v1/gone -> 410"}));

  ::setenv("TARNWICK_APP_API_URL", " // ", 1);
  // The address was changed after earlier requests had succeeded, so it has to be looked up again
  // for this one; blanks and slashes alone count as not configured.
  EXPECT_EQ(relay(env.app, Method::get, route("v1/me")).error().message, context::kNotConfigured);
}

}  // namespace
}  // namespace vantrel::api
