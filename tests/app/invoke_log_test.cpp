// What the runner leaves behind: no command's arguments in the log, on standard error, in a
// diagnostics export or anywhere else under its home folder, and a restart still seen in the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "platform/scratch_folder.hpp"
#include "shell/log.hpp"
#include "support/fake_platform.hpp"
#include "support/folder_snapshot.hpp"
#include "support/invoke_process.hpp"
#include "support/text_files.hpp"
#include "support/xvfb.hpp"
#include "test_paths.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::ProcessRun;

// Secrets the log's masking leaves as they are: only never writing them keeps them out.
constexpr const char* kPassword = "Sup3rSecretPw";
constexpr const char* kRefreshToken = "plum-harbor-refresh-77";
constexpr const char* kWebhookSecret = "whsec-lantern-fig-19";
constexpr const char* kCredential = "twilio-auth-cobalt-42";
constexpr const char* kCacheName = "cache-entry-saffron";
constexpr const char* kSecrets[] = {kPassword, kRefreshToken, kWebhookSecret, kCredential, kCacheName};

TEST(InvokeLog, NoCommandArgumentReachesTheHomeFolderStandardErrorOrAnExport) {
  for (const char* secret : kSecrets) ASSERT_EQ(log::redact(secret), secret);
  testing::FakePlatform fake;
  fake.on("POST", "/v1/auth/signin")
      .reply(401, R"({"error":{"message":"That email and password do not match."}})")
      .times(1)
      .reply(200, R"({"accessToken":"a0","refreshToken":"r0","expiresIn":3600})");
  // Each later run restores the session from its refresh token.
  fake.on("POST", "/v1/auth/refresh").reply(200, R"({"accessToken":"a1","refreshToken":"r1","expiresIn":3600})");
  fake.on("GET", "/v1/me").reply(200, R"({"data":{"workspace_id":1,"member_id":2}})");
  fake.on("PUT", "/v1/workspace/delegation").reply(200, R"({"data":{}})");
  fake.on("POST", "/v1/webhooks").reply(422, R"({"error":{"message":"That endpoint did not answer."}})");
  fake.on("PUT", "/v1/integrations/twilio").reply(500, R"({"error":{"message":"The vault is down."}})");

  platform::testing::ScratchFolder home;
  const std::string environment = "HOME='" + home.path().string() + "' XDG_DATA_HOME='" + (home / "data").string() +
                                  "' XDG_STATE_HOME='" + (home / "state").string() + "' XDG_CONFIG_HOME='" +
                                  (home / "config").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() +
                                  "' TARNWICK_APP_API_URL='" + fake.base_url() + "' TARNWICK_CRM_URL='" +
                                  fake.base_url() + "'";
  const fs::path log_file = home / "state/com.tarnwick.vantrel/logs/vantrel.log";
  std::string errors;
  const auto run = [&](const std::string& args) {
    const ProcessRun r = testing::run_invoke(args, environment);
    errors += r.err;
    return r;
  };

  const std::string sign_in = std::string(R"(sign_in '{"email":"ann@x.test","password":")") + kPassword + "\"}'";
  EXPECT_EQ(run(sign_in).exit_code, 1);  // refused by the platform, with its sentence on standard error
  EXPECT_EQ(run(sign_in).exit_code, 0);
  run(std::string(R"(app_connect_delegation '{"input":{"provider":"google","refreshToken":")") + kRefreshToken +
      "\"}}'");
  run(std::string(R"(create_webhook '{"fields":{"name":"Orders","endpoint_url":"https://hooks.test/in",)") +
      R"("auth_type":"hmac","auth_value":")" + kWebhookSecret + "\"}}'");
  run(std::string(R"(app_save_integration '{"provider":"twilio","patch":{"authToken":")") + kCredential + "\"}}'");
  run(std::string(R"(cache_write '{"name":")") + kCacheName + R"(","json":"{}"}')");
  // Every command reached the platform, secrets and all.
  for (const char* secret : {kPassword, kRefreshToken, kWebhookSecret, kCredential}) {
    bool sent = false;
    for (const auto& request : fake.requests()) sent = sent || request.body.find(secret) != std::string::npos;
    EXPECT_TRUE(sent) << secret;
  }

  const ProcessRun exported = run(R"(export_diagnostics '{"client":{"screen":"settings"}}')");
  ASSERT_EQ(exported.exit_code, 0) << exported.out << exported.err;
  const auto path = json::parse(exported.out);
  ASSERT_TRUE(path && path->is_string()) << exported.out;
  const std::string export_text = testing::read_text(path->get<std::string>());
  // The export holds the log's tail, the failures among it.
  EXPECT_NE(export_text.find("POST /v1/auth/signin -> 401"), std::string::npos) << export_text;
  EXPECT_NE(export_text.find("PUT /v1/integrations/twilio -> 500"), std::string::npos) << export_text;

  // A restart from the runner is seen in the log: the runner saying so, then the desktop program's
  // start line. The runner itself writes none.
  const std::string log_before = testing::read_text(log_file);
  EXPECT_EQ(log_before.find("started from"), std::string::npos) << log_before;
  if (testing::Xvfb::instance().running()) {
    EXPECT_EQ(run("'plugin:process|restart'").exit_code, 0);
    const size_t ended = testing::wait_for_text(log_file, "restarting: state saved, engines stopped, log closed");
    ASSERT_NE(ended, std::string::npos) << testing::read_text(log_file);
    const std::string started = "vantrel 1.3.65 started from " VANTREL_BINARY_DIR ", process ";
    const size_t start = testing::wait_for_text(log_file, started, ended);
    ASSERT_NE(start, std::string::npos) << testing::read_text(log_file);
    const std::string log = testing::read_text(log_file);
    const pid_t pid = std::atoi(log.c_str() + start + started.size());
    ASSERT_GT(pid, 0);
    EXPECT_NE(log.find(", process " + std::to_string(pid) + ", no arguments\n", start), std::string::npos) << log;
    ::kill(pid, SIGKILL);
  }

  const auto files = testing::snapshot_folder(home.path());
  ASSERT_TRUE(files.contains("state/com.tarnwick.vantrel/logs/vantrel.log"));
  for (const char* secret : kSecrets) {
    EXPECT_EQ(errors.find(secret), std::string::npos) << secret << " on standard error:\n" << errors;
    for (const auto& [file, content] : files)
      EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << file;
  }
}

}  // namespace
}  // namespace vantrel
