/*
 * Covers the commands that change one task, handle its comments or fetch the task figures, using
 * scripted replies and the recorded requests. Arguments are checked before anything is sent, and a
 * reply is then turned into a row, a list or a set of figures with defaults for absent fields.
 * These commands accept a reply with or without the `data` wrapper, but refuse one whose content
 * has the wrong type.
 */
#include <gtest/gtest.h>

#include <string>

#include "features/tasks/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::tasks {
namespace {

using vantrel::testing::parsed;
using vantrel::testing::repeated;
using vantrel::testing::sentence;

class TasksPage : public vantrel::testing::FeatureTest<register_commands> {};

TEST_F(TasksPage, EditsSendTheirChangeAndAnswerTheRow) {
  struct Case {
    const char* command;
    const char* payload;
    const char* path;
    const char* body;
  };
  // Ids are read as decimal and rewritten, so "+0042" and "042" both address /v1/tasks/42, and
  // leading zeros do not mean octal. Zero and negative ids pass. The reason and the account id are
  // trimmed before sending.
  const Case cases[] = {
      {"cancel_task", R"({"id":"+0042","reason":"  Duplicate  "})", "/v1/tasks/42",
       R"({"cancellationReason":"Duplicate","status":"cancelled"})"},
      {"reassign_task", R"({"id":"-3","accountId":" acc-1 "})", "/v1/tasks/-3",
       R"({"assigneeAccountId":"acc-1"})"},
      {"escalate_task", R"({"id":"0"})", "/v1/tasks/0", R"({"status":"escalated"})"},
      {"start_task", R"({"id":"042"})", "/v1/tasks/42", R"({"status":"in_progress"})"},
  };
  // Every edit runs against both reply shapes, wrapped in `data` and bare, and must give the same
  // row.
  for (const char* answer : {R"({"data":{"id":42,"title":"  ","status":"cancelled"}})",
                             R"({"id":42,"title":"  ","status":"cancelled"})"}) {
    for (const auto& c : cases) {
      fake.clear_requests();
      fake.on("PATCH", c.path).reply(200, answer);
      const Json row = parsed(call(c.command, c.payload).json);
      // The row carries its full set of 38 fields although the reply names three: absent ones
      // appear as null, an empty list or a default such as "normal", so the interface can rely on
      // the keys being there.
      EXPECT_EQ(row.size(), 38u) << c.command;
      EXPECT_EQ(row.value("id", ""), "42");
      EXPECT_EQ(row.value("title", ""), "Task #42");
      // The status is the one the server reports, whatever was asked for: `start_task` sends
      // "in_progress" and still answers "cancelled" here.
      EXPECT_EQ(row.value("status", ""), "cancelled");
      EXPECT_EQ(row.value("priority", ""), "normal");
      EXPECT_TRUE(row.at("entityId").is_null());
      EXPECT_EQ(row.at("assignees"), Json::array());
      const auto sent = only_request();
      EXPECT_EQ(sent.method, "PATCH");
      EXPECT_EQ(sent.body, c.body) << c.command;
    }
  }
  // Once a `data` member is present it is the payload, even when null; there is no falling back to
  // the outer object.
  fake.on("PATCH", "/v1/tasks/42").reply(200, R"({"data":null})");
  const auto refused = call("start_task", R"({"id":"42"})");
  EXPECT_EQ(refused.json.rfind(R"("The task came back in a shape this app could not read: )", 0), 0u)
      << refused.json;
}

TEST_F(TasksPage, ArgumentsAreCheckedIdFirstThenText) {
  // U+00E9 takes two bytes in UTF-8, so these texts are 4000 and 8000 bytes long. They fit the
  // caps of 2000 and 4000 only if characters are counted, not bytes.
  const std::string reason2000 = repeated("\u00e9", 2000);
  const std::string comment4000 = repeated("\u00e9", 4000);
  struct Case {
    std::string command;
    Json payload;
    const char* error;
  };
  // Where both arguments are bad, as with "4 2" and an empty reason, the id's sentence wins. Task
  // ids are not trimmed, so " 42" fails. The added "e" makes 2001 and 4001 characters, one past
  // each cap.
  const Case cases[] = {
      {"cancel_task", Json{{"id", "4 2"}, {"reason", ""}},
       "That task id is not one this workspace could have issued."},
      {"cancel_task", Json{{"id", "42"}, {"reason", " \t"}}, "Say why the task is being cancelled."},
      {"cancel_task", Json{{"id", "42"}, {"reason", reason2000 + "e"}},
       "The cancellation reason is capped at 2000 characters."},
      {"reassign_task", Json{{"id", "42"}, {"accountId", " \t "}}, "Pick who the task is going to."},
      {"reassign_task", Json{{"id", " 42"}, {"accountId", "a"}},
       "That task id is not one this workspace could have issued."},
      {"escalate_task", Json{{"id", "+"}}, "That task id is not one this workspace could have issued."},
      {"start_task", Json{{"id", "9223372036854775808"}},
       "That task id is not one this workspace could have issued."},
      {"add_task_comment", Json{{"id", "42a"}, {"body", ""}},
       "That task id is not one this workspace could have issued."},
      {"add_task_comment", Json{{"id", "42"}, {"body", "\u3000"}}, "A comment needs words."},
      {"add_task_comment", Json{{"id", "42"}, {"body", comment4000 + "e"}},
       "Comments are capped at 4000 characters."},
      {"list_task_comments", Json{{"id", ""}}, "That task id is not one this workspace could have issued."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, json::write(c.payload)).json, sentence(c.error)) << c.command;
  }
  EXPECT_TRUE(fake.requests().empty());

  fake.on("PATCH", "/v1/tasks/42").reply(200, R"({"data":{"id":42}})");
  // With a space at each end the reason has 2002 characters, so it passes only because trimming
  // comes before the length check.
  EXPECT_TRUE(call("cancel_task", json::write(Json{{"id", "42"}, {"reason", " " + reason2000 + " "}})).ok);
  EXPECT_EQ(parsed(only_request().body).at("cancellationReason"), reason2000);
  fake.clear_requests();
  fake.on("POST", "/v1/tasks/42/comments").reply(200, R"({"data":{"id":9,"body":"b","isSystem":false}})");
  // The answer is the stored comment from the reply, "b", not the long text that was sent; a
  // comment that names no author gets "Workspace member".
  EXPECT_EQ(call("add_task_comment", json::write(Json{{"id", "42"}, {"body", comment4000}})).json,
            R"({"id":"9","author":"Workspace member","body":"b","internal":false,"createdAt":null})");
  EXPECT_EQ(parsed(only_request().body).at("body"), comment4000);
}

TEST_F(TasksPage, CommentsAndFigures) {
  // A bare array is accepted here, and an empty one is a valid answer, not an error.
  fake.on("GET", "/v1/tasks/42/comments").reply(200, "[]");
  EXPECT_EQ(call("list_task_comments", R"({"id":"+42"})").json, "[]");
  fake.on("GET", "/v1/tasks/42/comments").reply(200, R"({"data":[{"id":1,"body":" hi ","isSystem":true}]})");
  EXPECT_EQ(call("list_task_comments", R"({"id":"42"})").json,
            R"([{"id":"1","author":"System","body":" hi ","internal":true,"createdAt":null}])");
  // An object under `data` is refused rather than read as an empty list.
  fake.on("GET", "/v1/tasks/42/comments").reply(200, R"({"data":{}})");
  EXPECT_EQ(call("list_task_comments", R"({"id":"42"})")
                .json.rfind(R"("The comments came back in a shape this app could not read: )", 0),
            0u);
  // A comment's id must be a number in the reply, although the answer hands it on as a string.
  fake.on("POST", "/v1/tasks/42/comments").reply(200, R"({"data":{"id":"9"}})");
  EXPECT_EQ(call("add_task_comment", R"({"id":"42","body":"b"})")
                .json.rfind(R"("The comment came back in a shape this app could not read: )", 0),
            0u);

  // Missing counts become 0 and missing lists become empty, but the missing average stays null,
  // which keeps "unknown" apart from zero. The rate is held as a floating-point value, so 75 is
  // written back as 75.0.
  fake.on("GET", "/v1/tasks/stats").reply(200, R"({"total":3,"completionRate":75})");
  EXPECT_EQ(
      call("task_stats").json,
      R"({"total":3,"pending":0,"inProgress":0,"completed":0,"overdue":0,"escalated":0,"slaAtRisk":0,)"
      R"("slaBreached":0,"dueToday":0,"completionRate":75.0,"avgCompletionMinutes":null,"byType":[],"byPriority":[]})");
  // Counts must be JSON integers: 3.0 refuses all the figures, whereas a task list with such a
  // total falls back to its row count.
  fake.on("GET", "/v1/tasks/stats").reply(200, R"({"data":{"total":3.0}})");
  EXPECT_EQ(
      call("task_stats").json.rfind(R"("The task figures came back in a shape this app could not read: )", 0),
      0u);
}

}  // namespace
}  // namespace vantrel::features::tasks
