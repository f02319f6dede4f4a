/*
 * Pins the JSON forms of the task records and the rules that turn a platform task into the view
 * that is shown. Reading goes from parsed JSON through from_value, and the outcome is either "ok"
 * or the exact refusal. Writing is checked both through to_text and through to_value, because the
 * two must agree on rates that JSON cannot express. The view tests then cover the defaults for
 * blank fields, the author of a comment and the arithmetic behind hasNext.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/tasks/records.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::value_outcome;

TEST(TaskRecords, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // An array fills the fields by position, and positions left out at the end take their defaults,
  // so [] and the nested ["call"] both pass. TaskStats has 13 fields, hence 14 elements are
  // refused for their number, even though each one would fit or be surplus. Null is fine for the
  // optional dueAt, threadId and outcome, but not for title, which is plain text. Counts are
  // strict: "2" is not taken as 2.
  const Case cases[] = {
      {R"({})", value_outcome<AppTask>, "ok"},
      {R"([])", value_outcome<AppTask>, "ok"},
      {R"({"id":"12"})", value_outcome<AppTask>, "invalid type: string \"12\", expected i64"},
      {R"({"title":null})", value_outcome<AppTask>, "invalid type: null, expected a string"},
      {R"({"dueAt":null,"threadId":null,"outcome":null})", value_outcome<AppTask>, "ok"},
      {R"({"tags":["a",1]})", value_outcome<AppTask>, "invalid type: integer `1`, expected a string"},
      {R"({})", value_outcome<AppTaskComment>, "ok"},
      {R"({"isSystem":1})", value_outcome<AppTaskComment>, "invalid type: integer `1`, expected a boolean"},
      {R"([1,2,3,4,5,6,7,8,9])", value_outcome<TaskStats>, "ok"},
      {R"([1,2,3,4,5,6,7,8,9,null,null,[],[],5])", value_outcome<TaskStats>,
       "invalid length 14, expected fewer elements in array"},
      {R"({"byType":[{"key":"call","count":"2"}]})", value_outcome<TaskStats>,
       "invalid type: string \"2\", expected i64"},
      {R"({"byType":[["call"]]})", value_outcome<TaskStats>, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(TaskRecords, EmptyObjectsTakeTheDefaults) {
  // The declared key is entityKind. The spelling entity_kind is an undeclared key, which is
  // ignored without an error, so the field keeps its empty default.
  auto task = from_value<AppTask>(*json::parse(R"({"entity_kind":"deal"})"));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->id, 0);
  EXPECT_EQ(task->entityKind, "");
  EXPECT_FALSE(task->dueAt);
  EXPECT_TRUE(task->tags.empty());
  EXPECT_FALSE(task->escalated);

  auto stats = from_value<TaskStats>(*json::parse("{}"));
  ASSERT_TRUE(stats);
  EXPECT_EQ(
      to_text(*stats),
      R"({"total":0,"pending":0,"inProgress":0,"completed":0,"overdue":0,"escalated":0,"slaAtRisk":0,)"
      R"("slaBreached":0,"dueToday":0,"completionRate":null,"avgCompletionMinutes":null,"byType":[],"byPriority":[]})");
  // Nine elements reach exactly as far as dueToday, the ninth field; completionRate is the tenth
  // and stays absent.
  auto nine = from_value<TaskStats>(*json::parse("[1,2,3,4,5,6,7,8,9]"));
  EXPECT_EQ(nine->dueToday, 9);
  EXPECT_FALSE(nine->completionRate);
}

TEST(TaskRecords, RatesThatAreNotFiniteAreWrittenAsNull) {
  // JSON has no notation for NaN or infinity, so both must come out as null; written as they are,
  // they would make the whole text unreadable.
  TaskStats stats;
  stats.completionRate = std::nan("");
  stats.avgCompletionMinutes = INFINITY;
  const std::string text = to_text(stats);
  EXPECT_NE(text.find(R"("completionRate":null,"avgCompletionMinutes":null)"), std::string::npos) << text;
  // The value form is searched for each key separately because its keys are sorted: byPriority,
  // byType and completed come between the two rates, so the fragment used for to_text would not be
  // found.
  const std::string value = json::write(to_value(stats));
  EXPECT_NE(value.find(R"("avgCompletionMinutes":null,)"), std::string::npos) << value;
  EXPECT_NE(value.find(R"("completionRate":null,)"), std::string::npos) << value;
  // The average is still infinite here, which shows that one unusable rate does not affect its
  // finite neighbour.
  stats.completionRate = 0.5;
  stats.byType = {{"call", 2}};
  EXPECT_NE(to_text(stats).find(
                R"("completionRate":0.5,"avgCompletionMinutes":null,"byType":[{"key":"call","count":2}])"),
            std::string::npos);
}

TEST(TaskView, BuiltFromAPlatformTask) {
  // Each blank or zero field exercises one fallback: the title "  " becomes "Task #42" from the
  // id, the status becomes pending, the priority normal, and entityId 0 becomes null. Only zero
  // counts as no id there, and parentTaskId -7 is still written as "-7". A blank updatedAt takes
  // the trimmed creation time. dueAt is the exception to trimming and keeps its blanks.
  auto task = from_value<AppTask>(*json::parse(
      R"({"id":42,"title":"  ","description":" Call back ","taskType":"","status":" ","priority":"",)"
      R"("entityKind":" deal ","entityId":0,"threadId":9,"assigneeAccountId":"acc","createdByKind":"workflow",)"
      R"("dueAt":" 2026-01-01 ","cancellationReason":"\t","escalationCount":3,"escalated":true,"outcome":" ",)"
      R"("parentTaskId":-7,"workflowExecutionId":11,"nodeId":"n1","requestedDocumentType":" bank ",)"
      R"("tags":["x"],"createdAt":" 2026-01-02 ","updatedAt":"  "})"));
  ASSERT_TRUE(task) << task.error().message;
  EXPECT_EQ(
      to_text(build_task_view(*task)),
      R"({"id":"42","title":"Task #42","description":"Call back","taskType":null,"status":"pending",)"
      R"("priority":"normal","entityType":"deal","entityId":null,"entityName":null,"dueAt":" 2026-01-01 ",)"
      R"("startedAt":null,"completedAt":null,"completedByName":null,"cancelledAt":null,"cancellationReason":null,)"
      R"("createdByType":"workflow","source":null,"slaWarningAt":null,"slaBreachAt":null,"slaWarned":false,)"
      R"("slaBreached":false,"escalated":true,"escalatedAt":null,"escalationCount":3,"outcome":null,)"
      R"("outcomeNotes":null,"blockedByTaskId":null,"parentTaskId":"-7","workflowExecutionId":"11","nodeId":"n1",)"
      R"("customerVisible":false,"customerActionRequired":false,"requestedDocumentType":"bank","threadId":"9",)"
      R"("tags":["x"],"assignees":[],"created":"2026-01-02","updated":"2026-01-02"})");

  // Filled fields win over the fallbacks and are trimmed. The fallback between the two times goes
  // one way: updated may borrow from created, but a missing creation time stays absent even though
  // updatedAt is set.
  AppTask named;
  named.id = 1;
  named.title = " Review ";
  named.status = "done";
  named.priority = "high";
  named.entityId = 1;
  named.updatedAt = "u";
  const TaskView v = build_task_view(named);
  EXPECT_EQ(v.title, "Review");
  EXPECT_EQ(v.status, "done");
  EXPECT_EQ(v.priority, "high");
  EXPECT_EQ(v.entityId, "1");
  EXPECT_FALSE(v.created);
  EXPECT_EQ(v.updated, "u");
}

TEST(TaskView, CommentsAndPages) {
  // The one flag decides two things in the view: true gives the author "System" and marks the
  // comment internal, false gives "Workspace member" and leaves it open.
  EXPECT_EQ(to_text(task_comment_view({7, "done", true, "t"})),
            R"({"id":"7","author":"System","body":"done","internal":true,"createdAt":"t"})");
  EXPECT_EQ(to_text(task_comment_view({8, "hi", false, std::nullopt})),
            R"({"id":"8","author":"Workspace member","body":"hi","internal":false,"createdAt":null})");

  struct Case {
    size_t rows;
    std::optional<int64_t> total;
    uint64_t offset;
    int64_t page_total;
    bool has_next;
  };
  // hasNext means that offset plus rows is still below the total: 0 + 2 < 5 holds, 3 + 2 < 5 does
  // not. Without a total the number of rows stands in for it, so there is no next page. With the
  // largest offset a plain sum would wrap, UINT64_MAX + 1 being 0, and 0 < 10 would promise a
  // page. A total of -1 is passed on as it is and must not turn into a huge unsigned number in the
  // comparison.
  const Case cases[] = {
      {2, 5, 0, 5, true},
      {2, 5, 3, 5, false},
      {2, std::nullopt, 0, 2, false},
      {0, 0, 0, 0, false},
      {1, 10, UINT64_MAX, 10, false},
      {1, -1, 0, -1, false},
  };
  for (const auto& c : cases) {
    // The views are left at their defaults, since only their number matters to the result.
    const TaskPage page = task_page(std::vector<TaskView>(c.rows), c.total, c.offset);
    EXPECT_EQ(page.total, c.page_total) << c.rows << " " << c.offset;
    EXPECT_EQ(page.hasNext, c.has_next) << c.rows << " " << c.offset;
  }
  EXPECT_EQ(to_text(TaskPage{}), R"({"tasks":[],"total":0,"hasNext":false})");
  EXPECT_EQ(to_text(TaskAssignee{"1", "member", "Ann", std::nullopt, "owner"}),
            R"({"id":"1","kind":"member","name":"Ann","email":null,"role":"owner"})");
}

}  // namespace
}  // namespace vantrel::records
