#include <gtest/gtest.h>

#include "features/workflows/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::workflows {
namespace {

using vantrel::testing::sentence;

class WorkflowCommands : public vantrel::testing::FeatureTest<register_commands> {};

TEST_F(WorkflowCommands, RunsAreFilteredByStatusWorkflowAndLimit) {
  struct Case {
    const char* payload;
    const char* query;  // nullptr: refused, nothing sent
    const char* refusal;
  };
  const Case cases[] = {
      {"{}", "", nullptr},
      {R"({"status":null,"workflowId":null,"limit":null})", "", nullptr},
      {R"({"status":"failed","workflowId":"+0042","limit":20})", "status=failed&workflowId=42&limit=20",
       nullptr},
      {R"({"limit":0})", "limit=0", nullptr},
      {R"({"status":"Failed","workflowId":"0"})", nullptr, "That is not a run status the engine has."},
      {R"({"status":" failed"})", nullptr, "That is not a run status the engine has."},
      {R"({"status":""})", nullptr, "That is not a run status the engine has."},
      {R"({"workflowId":"0"})", nullptr, "That workflow id is not one this workspace issued."},
      {R"({"workflowId":"a/b"})", nullptr, "That workflow id is not one this workspace issued."},
  };
  fake.on("GET", "/v1/workflows/runs").reply(200, R"({"data":{"runs":[]},"meta":1})");
  for (const auto& c : cases) {
    fake.clear_requests();
    const auto answer = call("app_workflow_runs", c.payload);
    if (c.query) {
      EXPECT_EQ(answer.json, R"({"runs":[]})") << c.payload;
      EXPECT_EQ(only_request().query, c.query) << c.payload;
    } else {
      EXPECT_EQ(answer.json, sentence(c.refusal)) << c.payload;
      EXPECT_TRUE(fake.requests().empty()) << c.payload;
    }
  }
}

}  // namespace
}  // namespace vantrel::features::workflows
