/*
 * Drives the task commands end to end against a scripted HTTP fake. A test registers a reply for a
 * method and path, calls a command by name with a JSON payload, then compares the answer and the
 * recorded request as exact text, so key order and number format count too. Recorded requests pile
 * up in `fake` until `clear_requests`, which is why loops that inspect the single request clear it
 * first. The closing tests leave the fixture aside and call the id parser and the answer readers
 * directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "features/tasks/commands.hpp"
#include "features/tasks/task_reads.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::tasks {
namespace {

using vantrel::testing::parsed;
using vantrel::testing::sentence;

// The template argument decides which commands `call` can reach by name; `fake`, `call` and
// `only_request` come from the base class.
class TaskCommands : public vantrel::testing::FeatureTest<register_commands> {};

// The row of task 42 with a blank title, record id 0 and a creation time padded with spaces.
constexpr const char* kRow42 =
    R"({"id":"42","title":"Task #42","description":null,"taskType":null,"status":"pending","priority":"normal",)"
    R"("entityType":null,"entityId":null,"entityName":null,"dueAt":null,"startedAt":null,"completedAt":null,)"
    R"("completedByName":null,"cancelledAt":null,"cancellationReason":null,"createdByType":null,"source":null,)"
    R"("slaWarningAt":null,"slaBreachAt":null,"slaWarned":false,"slaBreached":false,"escalated":false,)"
    R"("escalatedAt":null,"escalationCount":0,"outcome":null,"outcomeNotes":null,"blockedByTaskId":null,)"
    R"("parentTaskId":null,"workflowExecutionId":null,"nodeId":null,"customerVisible":false,)"
    R"("customerActionRequired":false,"requestedDocumentType":null,"threadId":null,"tags":[],"assignees":[],)"
    R"("created":"t","updated":"t"})";

TEST_F(TaskCommands, AQueuePageIsReadIntoRowsWithItsTotal) {
  // The row is deliberately sparse: the numeric id becomes the string "42", the blank title falls
  // back to "Task #42", entity id 0 turns into null, and the trimmed creation time also fills
  // `updated`, since no update time is given.
  fake.on("GET", "/v1/tasks")
      .reply(200, R"({"data":[{"id":42,"title":" ","entityId":0,"createdAt":" t "}],"total":2500})");
  const auto answer = call("list_task_queue", R"({"queueType":"a b","page":3})");
  EXPECT_TRUE(answer.ok);
  // `hasNext` compares the total with the rows really received, not with a full page: offset 2000
  // plus 1 row is 2001, below 2500. Adding the page size instead would give 3000 and answer false.
  EXPECT_EQ(answer.json, std::string(R"({"tasks":[)") + kRow42 + R"(],"total":2500,"hasNext":true})");
  // Without a `pageSize` the limit is 1000, so page 3 starts at (3 - 1) * 1000 = 2000.
  EXPECT_EQ(only_request().query, "limit=1000&offset=2000&queue=a%20b");
}

TEST_F(TaskCommands, PagingAndFiltersOfTheLists) {
  struct Case {
    const char* command;
    const char* payload;
    const char* query;
  };
  // Page and page size are raised to at least 1, and the size is capped at 1000 before the offset
  // is worked out: page 2 of 5000 starts at 1000, not 5000. The largest page would start at
  // 4294967294 * 1000, so its offset stops at 4294967295 instead of wrapping. A blank filter is
  // left out, as is the status "in progress", while "in_progress" is sent.
  const Case cases[] = {
      {"list_my_tasks", R"({"page":0,"pageSize":0,"status":"in progress"})", "limit=1&offset=0&mine=true"},
      {"list_my_tasks", R"({"page":1,"status":"in_progress"})",
       "limit=1000&offset=0&mine=true&status=in_progress"},
      {"list_my_tasks", R"({"page":2,"pageSize":5000,"status":"   "})", "limit=1000&offset=1000&mine=true"},
      {"list_my_tasks", R"({"page":4294967295,"pageSize":1000})", "limit=1000&offset=4294967295&mine=true"},
      {"list_task_queue", R"({"queueType":"","page":1,"pageSize":25})", "limit=25&offset=0"},
      {"list_task_queue", R"({"queueType":"sales team/east:+","page":2,"pageSize":25})",
       "limit=25&offset=25&queue=sales%20team%2Feast%3A%2B"},
  };
  // With no `total` in the reply, the count of rows, here 0, stands in for it.
  fake.on("GET", "/v1/tasks").reply(200, R"({"data":[]})");
  for (const auto& c : cases) {
    fake.clear_requests();
    EXPECT_EQ(call(c.command, c.payload).json, R"({"tasks":[],"total":0,"hasNext":false})") << c.payload;
    EXPECT_EQ(only_request().query, c.query) << c.payload;
  }
}

TEST_F(TaskCommands, TheTotalCountsOnlyAsAnIntegerBesideTheRows) {
  struct Case {
    const char* total;
    const char* expected;  // total and hasNext of two rows asked at offset 0
  };
  // An integer that fits a signed 64-bit value is taken as it is, even -1. The float 10.0, a
  // number one past INT64_MAX and a quoted "10" are passed over for the row count 2. The first
  // case has more to fetch because 0 + 2 is below 10; the fallback gives 2 against 2, so nothing
  // follows.
  const Case cases[] = {
      {"10", R"("total":10,"hasNext":true)"},
      {"10.0", R"("total":2,"hasNext":false)"},
      {"9223372036854775808", R"("total":2,"hasNext":false)"},
      {"\"10\"", R"("total":2,"hasNext":false)"},
      {"-1", R"("total":-1,"hasNext":false)"},
  };
  for (const auto& c : cases) {
    // Registering the same route again replaces its earlier reply, which lets every case have its
    // own total.
    fake.on("GET", "/v1/tasks")
        .reply(200, std::string(R"({"data":[{"id":1},{"id":2}],"total":)") + c.total + "}");
    const auto answer = call("list_my_tasks", R"({"page":1})");
    EXPECT_NE(answer.json.find(c.expected), std::string::npos) << c.total << " " << answer.json;
  }
}

TEST_F(TaskCommands, AListAnswerWithoutItsDataIsRefused) {
  // All of these arrive with status 200, so the refusal comes from reading the body. A single bad
  // row, such as one whose id is a string, refuses the whole list rather than being skipped.
  for (const char* body : {"[]", R"({"data":null})", R"({"data":[{"id":"1"}]})", R"({"data":[1]})", ""}) {
    fake.on("GET", "/v1/tasks").reply(200, body);
    const auto answer = call("list_my_tasks", R"({"page":1})");
    EXPECT_FALSE(answer.ok) << body;
    // `rfind` with position 0 is a prefix test. The opening quote belongs to the expected text
    // because the error is itself a JSON string, and the detail after the colon is left open.
    EXPECT_EQ(answer.json.rfind(R"("The task queue came back in a shape this app could not read: )", 0), 0u)
        << body << " " << answer.json;
  }
}

TEST_F(TaskCommands, CreateTaskChecksInOrderAndSendsNothingOnARefusal) {
  struct Case {
    const char* payload;
    const char* error;
  };
  // The order is record type, record id, task type, title. The first payload fails all four checks
  // and the second the last three, so the sentence returned shows which check ran first. An id of
  // zero is refused even with a sign, as are an inner space and a value one past INT64_MAX. The
  // ideographic space U+3000 counts as blank in a title.
  const Case cases[] = {
      {R"({"entityType":"  ","entityId":"","taskType":"","title":""})",
       "A task has to hang off a record — pick what this is about."},
      {R"({"entityType":"deal","entityId":"","taskType":"","title":""})", "That record has no usable id."},
      {R"({"entityType":"deal","entityId":"+0","taskType":"call","title":"t"})",
       "That record has no usable id."},
      {R"({"entityType":"deal","entityId":"-0","taskType":"call","title":"t"})",
       "That record has no usable id."},
      {R"({"entityType":"deal","entityId":"4 2","taskType":"call","title":"t"})",
       "That record has no usable id."},
      {R"({"entityType":"deal","entityId":"9223372036854775808","taskType":"call","title":"t"})",
       "That record has no usable id."},
      {R"({"entityType":"deal","entityId":"42","taskType":" ","title":""})", "A task needs a type."},
      {R"({"entityType":"deal","entityId":"42","taskType":"call","title":"\u3000"})",
       "A task needs a title."},
  };
  for (const auto& c : cases) EXPECT_EQ(call("create_task", c.payload).json, sentence(c.error)) << c.payload;
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(TaskCommands, CreateTaskSendsTheTrimmedTaskAndAnswersItsRow) {
  fake.on("POST", "/v1/tasks").reply(200, R"({"data":{"id":42,"title":" ","entityId":0,"createdAt":" t "}})");
  // The record id may carry spaces here and goes out as a number, `entityType` is sent as
  // `entityKind`, and the blank description is dropped rather than sent empty.
  const auto answer = call("create_task", R"({"entityType":"facility","entityId":" 42 ","taskType":"call",)"
                                          R"("title":" Call back ","description":"  ","dueAt":" d "})");
  // The answer is built from the server's reply, not from the payload: the title is "Task #42"
  // although "Call back" was sent.
  EXPECT_EQ(answer.json, kRow42);
  EXPECT_EQ(only_request().body,
            R"({"entityKind":"facility","entityId":42,"taskType":"call","title":"Call back","dueAt":"d"})");
}

TEST_F(TaskCommands, TaskPageEditsReadTheirIdUntrimmed) {
  // Unlike the record id of `create_task`, a task id with a trailing space is refused, and before
  // anything is sent.
  EXPECT_EQ(call("update_task", R"({"id":"17 ","patch":{}})").json,
            sentence("That task id is not one this workspace could have issued."));
  EXPECT_TRUE(fake.requests().empty());

  fake.on("POST", "/v1/tasks/17/complete").reply(200, R"({"data":{"id":42,"title":" ","createdAt":" t "}})");
  // The id is parsed and written anew into the path, so "+17" requests /v1/tasks/17.
  EXPECT_EQ(call("complete_task", R"({"id":"+17"})").json, kRow42);
  const auto sent = only_request();
  // Completing has no body, yet the POST must still state a length of 0, and it must not claim a
  // content type for content that isn't there.
  EXPECT_EQ(sent.body, "");
  EXPECT_EQ(sent.headers.find("Content-Length").value_or(""), "0");
  EXPECT_FALSE(sent.headers.contains("Content-Type"));

  // The row has to sit under `data` for this command; the same task given bare is refused.
  fake.on("POST", "/v1/tasks/17/complete").reply(200, R"({"id":17})");
  const auto bare = call("complete_task", R"({"id":"17"})");
  EXPECT_FALSE(bare.ok);
  EXPECT_EQ(bare.json.rfind(R"("The task came back in a shape this app could not read: )", 0), 0u)
      << bare.json;

  fake.clear_requests();
  fake.on("PATCH", "/v1/tasks/-5").reply(200, R"({"data":{"id":-5}})");
  // A negative id is accepted and keeps its sign in the path. The patch is forwarded unread, so
  // null becomes the literal body `null`.
  EXPECT_TRUE(call("update_task", R"({"id":"-5","patch":null})").ok);
  EXPECT_EQ(only_request().body, "null");
}

TEST_F(TaskCommands, ThePanelsCommandsPassThrough) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* body;
  };
  // These commands take the id as a JSON number and forward the input untouched: " x " keeps its
  // spaces, and an empty comment is sent where `add_task_comment` would refuse it.
  const Case cases[] = {
      {"app_add_task", R"({"input":null})", "POST", "/v1/tasks", "null"},
      {"app_add_task", R"({"input":{"title":" x "}})", "POST", "/v1/tasks", R"({"title":" x "})"},
      {"app_update_task", R"({"id":-1,"patch":{"status":"in_progress"}})", "PATCH", "/v1/tasks/-1",
       R"({"status":"in_progress"})"},
      {"app_add_task_comment", R"({"id":7,"body":""})", "POST", "/v1/tasks/7/comments", R"({"body":""})"},
  };
  // A string id and an extra member would not survive conversion to a task row, so getting this
  // text back unchanged shows that the reply is not interpreted.
  const std::string whole = R"({"data":{"id":"anything"},"extra":[1]})";
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on(c.method, c.path).reply(200, whole);
    EXPECT_EQ(call(c.command, c.payload).json, whole) << c.command;
    const auto sent = only_request();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.body, c.body) << c.command;
  }
  EXPECT_FALSE(call("app_update_task", R"({"id":"17","patch":{}})").ok);
}

TEST(TaskIds, ReadAsGivenWithinTheSigned64BitRange) {
  struct Case {
    const char* text;
    std::optional<int64_t> id;
  };
  // One optional sign and then digits to the very end of the text: white space on either side, a
  // trailing letter, a lone sign or two signs fail. Both ends of the range are accepted, and one
  // past the top is refused instead of wrapping.
  const Case cases[] = {
      {"123", 123},
      {"+123", 123},
      {"-5", -5},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {" 123", std::nullopt},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"+-1", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto id = parse_task_id(c.text);
    if (c.id) {
      // The fallback -1 is none of the accepted ids, so a failed parse shows up as a mismatch.
      EXPECT_EQ(id.value_or(-1), *c.id) << c.text;
    } else {
      EXPECT_EQ(id.error().message, "That task id is not one this workspace could have issued.") << c.text;
    }
  }
}

TEST(TaskReads, CommentsBecomeRowsAndTheEnvelopeModeDecidesABareAnswer) {
  const Json answer = parsed(R"({"data":[{"id":1,"body":" b ","isSystem":true},{"id":2}]})");
  const auto rows = read_comment_list(answer);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  // `isSystem` sets both the author name and the internal flag. The body keeps its spaces, unlike
  // a task title.
  EXPECT_EQ((*rows)[0].author, "System");
  EXPECT_EQ((*rows)[0].body, " b ");
  EXPECT_TRUE((*rows)[0].internal);
  EXPECT_EQ((*rows)[1].author, "Workspace member");

  // By default the rows must be wrapped in `data`; `data_or_whole` also takes the answer itself as
  // the payload.
  EXPECT_FALSE(read_comment_list(Json::array()).has_value());
  EXPECT_TRUE(read_comment_list(Json::array(), Envelope::data_or_whole).has_value());
  EXPECT_EQ(read_task_answer(parsed(R"({"id":3})"), Envelope::data_or_whole)->id, "3");
  EXPECT_FALSE(read_task_answer(parsed(R"({"id":3})")).has_value());
}

}  // namespace
}  // namespace vantrel::features::tasks
