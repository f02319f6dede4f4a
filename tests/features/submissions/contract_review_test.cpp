/*
 * Checks how a contract review request treats the answers it can get. A 422 carrying a well-formed
 * list of issues becomes a successful answer under validationIssues; other failures become one
 * sentence, and a success must be JSON. The parser contract_validation_issues is tested alone
 * first, then through the commands, where the log and the number of requests are checked as well.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

#include "features/submissions/bodies.hpp"
#include "features/submissions/commands.hpp"
#include "support/feature_test.hpp"
#include "support/log_capture.hpp"

namespace vantrel::features::submissions {
namespace {

using vantrel::testing::Answer;

constexpr const char* kPreview = "/v1/definitions/deals/rows/1/submissions/contract-request/preview";
constexpr const char* kPolish = "/v1/definitions/deals/rows/1/submissions/contract-request/polish";
// The key and rowId here must agree with the two paths above, or the scripted replies would not be
// met. The input has b before a, so the sorted body seen later shows that it was written afresh.
constexpr const char* kPayload = R"({"key":"deals","rowId":"1","input":{"b":1,"a":null}})";

class ContractReview : public vantrel::testing::FeatureTest<register_commands> {};

// Builds a reply with count issues whose field and message have the given lengths in bytes. Each
// issue also carries an extra member, which lets a test see that unknown members are dropped.
// Doubled braces are how fmt writes a literal brace.
std::string issues_body(int count, std::size_t field_bytes = 5, std::size_t message_bytes = 7) {
  std::string issues;
  for (int i = 0; i < count; ++i) {
    if (i) issues += ",";
    issues += fmt::format(R"({{"field":"{}","message":"{}","extra":{}}})", std::string(field_bytes, 'f'),
                          std::string(message_bytes, 'm'), i);
  }
  return fmt::format(R"({{"issues":[{}]}})", issues);
}

TEST(ContractValidationIssues, OnlyAWellFormedListOfOneToThirtyTwo) {
  struct Case {
    std::string body;
    bool issues;
  };
  // Each limit is tried on both sides: 1 to 32 issues, a field of up to 100 bytes and a message of
  // up to 1000. One bad entry or a wrong outer shape gives no value, and so do bytes that are not
  // UTF-8.
  const Case cases[] = {
      {issues_body(1), true},
      {issues_body(32), true},
      {issues_body(33), false},
      {issues_body(0), false},
      {issues_body(1, 100, 1000), true},
      {issues_body(1, 101), false},
      {issues_body(1, 5, 1001), false},
      {R"({"issues":[{"field":3,"message":"m"}]})", false},
      {R"({"issues":["f"]})", false},
      {R"({"issues":[{"field":"f"}]})", false},
      {R"({"issues":{"field":"f","message":"m"}})", false},
      {R"([{"field":"f","message":"m"}])", false},
      {"", false},
      {"\xff\xfe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contract_validation_issues(c.body).has_value(), c.issues) << c.body;
  // The result is rebuilt, not copied: x is gone, field precedes message, and the escaped letter
  // is written as its two UTF-8 bytes.
  EXPECT_EQ(json::write(*contract_validation_issues(R"({"issues":[{"message":"m\u00e9","field":"f","x":1}]})")),
            "{\"validationIssues\":[{\"field\":\"f\",\"message\":\"m\xC3\xA9\"}]}");
}

TEST_F(ContractReview, WellFormedIssuesAreTheAnswerAndTheFailureIsLoggedOnce) {
  // The capture has to exist before the call, or the line logged during it would be missed.
  vantrel::testing::LogCapture log;
  fake.on("POST", kPreview).reply(422, issues_body(32));
  const Answer answer = call("app_preview_contract_request", kPayload);
  EXPECT_TRUE(answer.ok) << answer.json;
  const Json issues = vantrel::testing::parsed(answer.json)["validationIssues"];
  ASSERT_EQ(issues.size(), 32u);
  EXPECT_EQ(json::write(issues[31]), R"({"field":"fffff","message":"mmmmmmm"})");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].body, R"({"a":null,"b":1})");
  int api_lines = 0;
  for (const auto& line : log.lines())
    if (line.find(" api ") != std::string::npos) {
      ++api_lines;
      EXPECT_EQ(line, std::string("INFO api POST ") + kPreview + " -> 422");
    }
  EXPECT_EQ(api_lines, 1);
}

TEST_F(ContractReview, OtherAnswersGiveTheirSentence) {
  struct Case {
    const char* path;
    const char* command;
    int status;
    std::string body;
    const char* request_id;  // nullptr: no header
    const char* answer;
  };
  // A 422 whose list breaks a limit falls back to error.message if there is one, else to the
  // status text. A 200 that is empty or HTML is still a failure. A request id with a control
  // character is left out of the sentence. The literals are split before bc because b and c are
  // hex digits and would otherwise join the \x escape.
  const Case cases[] = {
      {kPreview, "app_preview_contract_request", 422, issues_body(33), nullptr, R"("HTTP 422 Unprocessable Entity")"},
      {kPreview, "app_preview_contract_request", 422, R"({"error":{"message":"Fix the fields"},"issues":[]})", nullptr,
       R"("Fix the fields")"},
      {kPreview, "app_preview_contract_request", 422, R"({"issues":[{"field":")" + std::string(101, 'f') +
                                                           R"(","message":"m"}]})",
       nullptr, R"("HTTP 422 Unprocessable Entity")"},
      {kPreview, "app_preview_contract_request", 200, "", nullptr, R"("Unexpected contract review response")"},
      {kPreview, "app_preview_contract_request", 200, "<html>", nullptr, R"("Unexpected contract review response")"},
      {kPreview, "app_preview_contract_request", 201, R"({"data":{"reviewId":"r"}})", nullptr,
       R"({"data":{"reviewId":"r"}})"},
      {kPolish, "app_polish_contract_request", 500, "", "abc",
       R"x("Vantrel couldn't finish that — try again in a moment (HTTP 500). (reference abc)")x"},
      {kPolish, "app_polish_contract_request", 500, "", "a\x01" "bc",
       R"x("Vantrel couldn't finish that — try again in a moment (HTTP 500).")x"},
      {kPolish, "app_polish_contract_request", 500, "", "a\x7f" "bc",
       R"x("Vantrel couldn't finish that — try again in a moment (HTTP 500).")x"},
      {kPolish, "app_polish_contract_request", 503, "", "abc",
       R"x("Vantrel is busy right now (HTTP 503) — try again in a moment. (reference abc)")x"},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.command) + " " + std::to_string(c.status) + " " + c.body;
    vantrel::testing::LogCapture log;
    // Requests from the row before must go first, since each row expects a count of exactly one.
    fake.clear_requests();
    auto reply = fake.on("POST", c.path);
    reply.reply(c.status, c.body);
    if (c.request_id) reply.header("X-Request-Id", c.request_id);
    EXPECT_EQ(call(c.command, kPayload).json, c.answer) << what;
    EXPECT_EQ(fake.requests().size(), 1u) << what;  // never sent again, whatever the status
    for (const auto& line : log.lines()) {
      // The raw control characters must not reach the log either, while the plain id abc must
      // appear in the api line.
      EXPECT_EQ(line.find_first_of("\x01\x7f"), std::string::npos) << what;
      if (c.request_id && std::string(c.request_id) == "abc" && line.find(" api ") != std::string::npos) {
        EXPECT_NE(line.find("(request abc)"), std::string::npos) << what;
      }
    }
  }
}

TEST_F(ContractReview, TheContextReadTakesAnEmptyAnswerAsNull) {
  // The same empty 200 that is an error for the preview command is a valid answer here.
  fake.on("GET", "/v1/definitions/deals/rows/1/submissions/contract-request").reply(200, "");
  EXPECT_EQ(call("app_contract_request_context", R"({"key":"deals","rowId":"1"})").json, "null");
}

}  // namespace
}  // namespace vantrel::features::submissions
