/*
 * Tests the command that takes an error report from the interface and posts it to the platform,
 * and the panic hook that sends the same kind of report for a crash. Reports enter as payloads
 * through the real command table, and the tests look at three ends: the JSON answered to the
 * interface, the request the fake platform recorded, and the log. A report that cannot be read is
 * refused with an error, whereas one that cannot be sent because nobody is signed in is logged and
 * still answered with null.
 */
#include "api/client_errors.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "features/registry.hpp"
#include "platform/machine.hpp"
#include "support/invoke.hpp"
#include "support/log_capture.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::api {
namespace {

namespace support = vantrel::testing;

class ClientErrorsTest : public ::testing::Test {
 protected:
  ClientErrorsTest() { features::register_all_commands(table_); }
  support::Answer report(const std::string& payload) {
    return support::invoke(table_, env_.app, "report_client_error", shell::Payload{payload});
  }
  shell::CommandTable table_;
  support::SignedInApp env_;
};

TEST_F(ClientErrorsTest, SendsTheReportWithThisMachinesPlatform) {
  env_.sign_in("acc", "ref");
  env_.fake.on("POST", "/v1/client/errors").reply(200, "{}");
  auto answer = report(R"({"report":{"kind":"ui","message":"boom","route":"/deals","version":"1.3.65",
      "platform":"  Chrome 120 ","requestId":null,"extra":1}})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  auto seen = env_.fake.last_request();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->headers.find("Authorization"), "Bearer acc");
  // A JSON object of the report, its keys in ascending order like every generic value.
  EXPECT_EQ(seen->body, R"({"kind":"ui","message":"boom","platform":")" + platform::machine_description() +
                            R"(, Chrome 120","route":"/deals","version":"1.3.65"})");

  (void)report(
      R"({"report":{"kind":"ui","message":"m","stack":"s","route":"r","version":"v","platform":" ","requestId":"q"}})");
  // A blank platform adds nothing, not even the comma, so the description stands alone.
  seen = env_.fake.last_request();
  EXPECT_EQ(seen->body, R"({"kind":"ui","message":"m","platform":")" + platform::machine_description() +
                            R"(","requestId":"q","route":"r","stack":"s","version":"v"})");
  EXPECT_TRUE(platform::machine_description().starts_with("Linux ")) << platform::machine_description();
}

TEST_F(ClientErrorsTest, TheArrayFormNeedsSixPositionsAndMayEndBeforeTheRequestId) {
  env_.sign_in("acc", "ref");
  env_.fake.on("POST", "/v1/client/errors").reply(200, "{}");
  const std::string platform = platform::machine_description() + ", p";
  struct Case {
    const char* report;
    std::string sent;  // the body, or the start of the refusal when nothing may be sent
  };
  // Positions run kind, message, stack, route, version, platform, requestId. Six are enough and
  // seven fill the record; five or eight are refused, and a null stack is dropped from the body
  // just like an absent requestId.
  const Case cases[] = {
      {R"(["ui","m","s","r","v","p"])",
       R"({"kind":"ui","message":"m","platform":")" + platform + R"(","route":"r","stack":"s","version":"v"})"},
      {R"(["ui","m",null,"r","v","p","q"])",
       R"({"kind":"ui","message":"m","platform":")" + platform + R"(","requestId":"q","route":"r","version":"v"})"},
      {R"(["ui","m","s","r","v"])", "invalid args `report` for command `report_client_error`: invalid length 5"},
      {R"(["ui","m","s","r","v","p","q","x"])", "invalid args `report` for command `report_client_error`: "},
  };
  for (const Case& c : cases) {
    // Requests of the earlier cases are cleared, so the checks below speak for this case alone.
    env_.fake.clear_requests();
    auto answer = report(std::string(R"({"report":)") + c.report + "}");
    if (c.sent.starts_with("invalid args")) {
      EXPECT_FALSE(answer.ok) << c.report;
      // A refusal is answered as a JSON string, so its text starts at position 1, after the
      // opening quote.
      EXPECT_EQ(answer.json.find(c.sent), 1u) << answer.json;
      EXPECT_TRUE(env_.fake.requests().empty()) << c.report;
    } else {
      EXPECT_EQ(answer.json, "null") << c.report;
      auto seen = env_.fake.last_request();
      ASSERT_TRUE(seen) << c.report;
      EXPECT_EQ(seen->body, c.sent);
    }
  }
}

TEST_F(ClientErrorsTest, AReportThatCannotBeReadIsRefusedBeforeAnythingIsSent) {
  env_.sign_in("acc", "ref");
  auto answer = report(R"({"report":{"kind":"ui","message":"m","version":"v","platform":"p"}})");
  EXPECT_FALSE(answer.ok);
  // The stack is missing here as well, but it is optional, so the error names the route.
  EXPECT_NE(answer.json.find("missing field `route`"), std::string::npos) << answer.json;
  EXPECT_TRUE(env_.fake.requests().empty());
}

TEST_F(ClientErrorsTest, SignedOutTheReportIsLoggedAndDropped) {
  support::LogCapture log;
  auto answer = report(R"({"report":{"kind":"ui","message":"m","route":"r","version":"v","platform":"p"}})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_TRUE(env_.fake.requests().empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "WARN shell client error report not sent (ui): Signed out — sign in again."});
}

TEST_F(ClientErrorsTest, PanicIsLoggedAndReportedAsACrash) {
  env_.sign_in("acc", "ref");
  env_.fake.on("POST", "/v1/client/errors").reply(200, "{}");
  support::LogCapture log;
  install_panic_hook(env_.app);
  install_panic_hook(env_.app);  // the second call changes nothing
  // The crash path loads nothing: a library's initialiser may start a thread the process cannot have.
  const auto webkit_loaded = [] {
    // RTLD_NOLOAD yields a handle just when the library is already in the process, so asking does
    // not load it; the handle counts as a reference and has to be closed again.
    void* library = ::dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (library) ::dlclose(library);
    return library != nullptr;
  };
  // The state before is compared with the state after, so the check holds even if something
  // earlier in this process had loaded the library.
  const bool loaded_before = webkit_loaded();
  const auto where = std::source_location::current();
  report_panic("index out of range", where);
  // The report is sent through the app's pool, so the pool is drained before the log and the
  // requests are read.
  env_.app.pool().drain();
  // The hook is process-wide and was given this test's app, so it must be reset before the fixture
  // is destroyed.
  testing::reset_panic_hook();
  EXPECT_EQ(webkit_loaded(), loaded_before);
  const auto lines = log.lines();
  // One line here and one request below also show that installing the hook twice does not report a
  // panic twice.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            fmt::format("ERROR shell panic: index out of range at {}:{}", where.file_name(), where.line()));
  ASSERT_EQ(env_.fake.count("POST", "/v1/client/errors"), 1u);
  auto body = json::parse(env_.fake.last_request()->body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["kind"], "crash");
  EXPECT_EQ((*body)["message"], "index out of range");
  EXPECT_EQ((*body)["route"], "<shell>");
  // The stack holds file, line and column, whereas the log line stops at the line number.
  EXPECT_EQ((*body)["stack"], fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column()));
  EXPECT_EQ((*body)["platform"], platform::machine_description());
  EXPECT_FALSE(body->contains("requestId"));
}

}  // namespace
}  // namespace vantrel::api
