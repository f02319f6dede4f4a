/*
 * Holds the task data in two families and declares the functions that lead from one to the other.
 * AppTask and AppTaskComment take what the platform sends, and build_task_view and
 * task_comment_view turn them into the rows TaskView and TaskCommentView, which task_page can
 * gather into a page. TaskStats and TaskCount serve both directions without a separate view. Each
 * struct is followed by a VANTREL_RECORD description tying its fields to JSON names, so a new
 * field has to be added in both places.
 */
#pragma once

// Tasks: what the platform's task routes answer (read, every field defaulted) and the rows the
// task commands answer to the interface (written, every key always present).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::records {

// A task before any tidying. An empty text, a zero or a null may mean that the platform left the
// member out, and build_task_view decides what the interface sees in that case.
struct AppTask {
  // Signed 64 bits, the same range that parse_task_id accepts from the interface.
  int64_t id = 0;
  std::string title;
  std::string description;
  std::string taskType;
  // Plain text rather than an enum, so a status this app has no name for still reaches the row.
  std::string status;
  std::string priority;
  std::string source;
  std::string entityKind;
  // Not optional: a missing id reads as 0, which build_task_view takes to mean no record.
  int64_t entityId = 0;
  // Here null and zero are told apart, unlike in entityId: null stays null in the row, and zero
  // would be written as "0".
  std::optional<int64_t> threadId;
  std::string assigneeAccountId;
  std::string createdByKind;
  // Times stay the text that was received; nothing parses them as dates on the way to the row.
  std::optional<std::string> dueAt;
  std::optional<std::string> startedAt;
  std::optional<std::string> completedAt;
  std::optional<std::string> cancelledAt;
  // Plain text here but optional in the row, where a blank reason becomes null.
  std::string cancellationReason;
  std::optional<std::string> slaWarningAt;
  std::optional<std::string> slaBreachAt;
  // Copied to the row as sent. Neither this flag nor slaBreached is worked out from the two times
  // above.
  bool slaWarned = false;
  bool slaBreached = false;
  bool escalated = false;
  std::optional<std::string> escalatedAt;
  int64_t escalationCount = 0;
  // Optional while outcomeNotes is plain text, yet a blank in either one ends as null in the row.
  std::optional<std::string> outcome;
  std::string outcomeNotes;
  // This id and the two after it become decimal text in the row when present.
  std::optional<int64_t> parentTaskId;
  std::optional<int64_t> blockedByTaskId;
  std::optional<int64_t> workflowExecutionId;
  std::string nodeId;
  bool customerVisible = false;
  bool customerActionRequired = false;
  std::string requestedDocumentType;
  // Moved over as they are: single tags are not trimmed, and blank ones are not dropped.
  std::vector<std::string> tags;
  // Also stands in for the update time in the row when updatedAt is blank.
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
};
// With or_default on each field, an answer holding only some of the members still reads. The
// others come out empty, zero, false or null, so a missing member cannot be told from one sent
// with that value.
VANTREL_RECORD(
    AppTask, "AppTask", field("id", &R::id).or_default(), field("title", &R::title).or_default(),
    field("description", &R::description).or_default(), field("taskType", &R::taskType).or_default(),
    field("status", &R::status).or_default(), field("priority", &R::priority).or_default(),
    field("source", &R::source).or_default(), field("entityKind", &R::entityKind).or_default(),
    field("entityId", &R::entityId).or_default(), field("threadId", &R::threadId).or_default(),
    field("assigneeAccountId", &R::assigneeAccountId).or_default(),
    field("createdByKind", &R::createdByKind).or_default(), field("dueAt", &R::dueAt).or_default(),
    field("startedAt", &R::startedAt).or_default(), field("completedAt", &R::completedAt).or_default(),
    field("cancelledAt", &R::cancelledAt).or_default(),
    field("cancellationReason", &R::cancellationReason).or_default(),
    field("slaWarningAt", &R::slaWarningAt).or_default(), field("slaBreachAt", &R::slaBreachAt).or_default(),
    field("slaWarned", &R::slaWarned).or_default(), field("slaBreached", &R::slaBreached).or_default(),
    field("escalated", &R::escalated).or_default(), field("escalatedAt", &R::escalatedAt).or_default(),
    field("escalationCount", &R::escalationCount).or_default(), field("outcome", &R::outcome).or_default(),
    field("outcomeNotes", &R::outcomeNotes).or_default(),
    field("parentTaskId", &R::parentTaskId).or_default(),
    field("blockedByTaskId", &R::blockedByTaskId).or_default(),
    field("workflowExecutionId", &R::workflowExecutionId).or_default(),
    field("nodeId", &R::nodeId).or_default(), field("customerVisible", &R::customerVisible).or_default(),
    field("customerActionRequired", &R::customerActionRequired).or_default(),
    field("requestedDocumentType", &R::requestedDocumentType).or_default(),
    field("tags", &R::tags).or_default(), field("createdAt", &R::createdAt).or_default(),
    field("updatedAt", &R::updatedAt).or_default())

struct AppTaskComment {
  int64_t id = 0;
  std::string body;
  // Decides both the author label and the `internal` flag of the comment's row.
  bool isSystem = false;
  std::optional<std::string> createdAt;
};
VANTREL_RECORD(AppTaskComment, "AppTaskComment", field("id", &R::id).or_default(),
               field("body", &R::body).or_default(), field("isSystem", &R::isSystem).or_default(),
               field("createdAt", &R::createdAt).or_default())

struct TaskCount {
  // A task type or a priority, depending on which list of TaskStats holds the pair.
  std::string key;
  int64_t count = 0;
};
VANTREL_RECORD(TaskCount, "TaskCount", field("key", &R::key).or_default(),
               field("count", &R::count).or_default())

// Read and written back as read; a rate that is not finite is written as null.
struct TaskStats {
  // The counts are the platform's own; nothing here adds them up or compares them with the total.
  int64_t total = 0;
  int64_t pending = 0;
  int64_t inProgress = 0;
  int64_t completed = 0;
  int64_t overdue = 0;
  int64_t escalated = 0;
  int64_t slaAtRisk = 0;
  int64_t slaBreached = 0;
  int64_t dueToday = 0;
  // Null when the platform gave no rate, which keeps that case apart from a rate of zero.
  std::optional<double> completionRate;
  std::optional<double> avgCompletionMinutes;
  // Both lists keep the order in which the platform sent them and are empty when it left them out.
  std::vector<TaskCount> byType;
  std::vector<TaskCount> byPriority;
};
VANTREL_RECORD(TaskStats, "TaskStats", field("total", &R::total).or_default(),
               field("pending", &R::pending).or_default(), field("inProgress", &R::inProgress).or_default(),
               field("completed", &R::completed).or_default(), field("overdue", &R::overdue).or_default(),
               field("escalated", &R::escalated).or_default(), field("slaAtRisk", &R::slaAtRisk).or_default(),
               field("slaBreached", &R::slaBreached).or_default(),
               field("dueToday", &R::dueToday).or_default(),
               field("completionRate", &R::completionRate).or_default(),
               field("avgCompletionMinutes", &R::avgCompletionMinutes).or_default(),
               field("byType", &R::byType).or_default(), field("byPriority", &R::byPriority).or_default())

struct TaskAssignee {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> role;
};
// No omit_none here, so an absent email or role is written as null instead of being dropped.
VANTREL_RECORD(TaskAssignee, "TaskAssignee", field("id", &R::id), field("kind", &R::kind),
               field("name", &R::name), field("email", &R::email), field("role", &R::role))

// The task row of the interface. Identifiers are decimal text.
struct TaskView {
  // Comes back as text too: the tasks page commands take the id as a string, and parse_task_id
  // turns it into a number again.
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> taskType;
  std::string status;
  std::string priority;
  // The platform's name for this is entityKind, just as createdByType below is its createdByKind.
  std::optional<std::string> entityType;
  std::optional<std::string> entityId;
  // AppTask carries no such name, nor one for completedByName, so build_task_view leaves both
  // null.
  std::optional<std::string> entityName;
  std::optional<std::string> dueAt;
  std::optional<std::string> startedAt;
  std::optional<std::string> completedAt;
  std::optional<std::string> completedByName;
  std::optional<std::string> cancelledAt;
  std::optional<std::string> cancellationReason;
  std::optional<std::string> createdByType;
  std::optional<std::string> source;
  std::optional<std::string> slaWarningAt;
  std::optional<std::string> slaBreachAt;
  bool slaWarned = false;
  bool slaBreached = false;
  bool escalated = false;
  std::optional<std::string> escalatedAt;
  int64_t escalationCount = 0;
  std::optional<std::string> outcome;
  std::optional<std::string> outcomeNotes;
  std::optional<std::string> blockedByTaskId;
  std::optional<std::string> parentTaskId;
  std::optional<std::string> workflowExecutionId;
  std::optional<std::string> nodeId;
  bool customerVisible = false;
  bool customerActionRequired = false;
  std::optional<std::string> requestedDocumentType;
  std::optional<std::string> threadId;
  std::vector<std::string> tags;
  // Starts empty, and build_task_view adds nothing to it; assigneeAccountId of AppTask is not
  // turned into an entry.
  std::vector<TaskAssignee> assignees;
  // `created` and `updated` are the platform's createdAt and updatedAt under shorter names. When
  // both of those are blank, both of these are null.
  std::optional<std::string> created;
  std::optional<std::string> updated;
};
// These keys are the interface's contract: renaming a string here changes what it receives, while
// renaming only the C++ member does not.
VANTREL_RECORD(TaskView, "TaskView", field("id", &R::id), field("title", &R::title),
               field("description", &R::description), field("taskType", &R::taskType),
               field("status", &R::status), field("priority", &R::priority),
               field("entityType", &R::entityType), field("entityId", &R::entityId),
               field("entityName", &R::entityName), field("dueAt", &R::dueAt),
               field("startedAt", &R::startedAt), field("completedAt", &R::completedAt),
               field("completedByName", &R::completedByName), field("cancelledAt", &R::cancelledAt),
               field("cancellationReason", &R::cancellationReason), field("createdByType", &R::createdByType),
               field("source", &R::source), field("slaWarningAt", &R::slaWarningAt),
               field("slaBreachAt", &R::slaBreachAt), field("slaWarned", &R::slaWarned),
               field("slaBreached", &R::slaBreached), field("escalated", &R::escalated),
               field("escalatedAt", &R::escalatedAt), field("escalationCount", &R::escalationCount),
               field("outcome", &R::outcome), field("outcomeNotes", &R::outcomeNotes),
               field("blockedByTaskId", &R::blockedByTaskId), field("parentTaskId", &R::parentTaskId),
               field("workflowExecutionId", &R::workflowExecutionId), field("nodeId", &R::nodeId),
               field("customerVisible", &R::customerVisible),
               field("customerActionRequired", &R::customerActionRequired),
               field("requestedDocumentType", &R::requestedDocumentType), field("threadId", &R::threadId),
               field("tags", &R::tags), field("assignees", &R::assignees), field("created", &R::created),
               field("updated", &R::updated))

struct TaskPage {
  std::vector<TaskView> tasks;
  // Can exceed the number of rows held, since the platform's total may reach beyond this page.
  int64_t total = 0;
  // Worked out by task_page, not read from the answer.
  bool hasNext = false;
};
VANTREL_RECORD(TaskPage, "TaskPage", field("tasks", &R::tasks), field("total", &R::total),
               field("hasNext", &R::hasNext))

struct TaskCommentView {
  std::string id;
  // One of two fixed labels, as AppTaskComment holds no name of the writer.
  std::string author;
  std::string body;
  // The platform's isSystem under another name.
  bool internal = false;
  std::optional<std::string> createdAt;
};
VANTREL_RECORD(TaskCommentView, "TaskCommentView", field("id", &R::id), field("author", &R::author),
               field("body", &R::body), field("internal", &R::internal), field("createdAt", &R::createdAt))

// The interface's row of a platform task: ids as decimal text, texts trimmed (blank ones null),
// a blank title, status or priority replaced by "Task #{id}", "pending" or "normal".
TaskView build_task_view(AppTask task);

// "System" for a system comment, "Workspace member" otherwise.
TaskCommentView task_comment_view(const AppTaskComment& comment);

// A page of rows. `total` is the answer's total when it gave one, else the number of rows; more
// follow when the requested offset plus the rows is below the total.
TaskPage task_page(std::vector<TaskView> tasks, std::optional<int64_t> total, uint64_t offset);

}  // namespace vantrel::records

// Paired with the VANTREL_RECORD_INSTANTIATE lines of records.cpp. Both groups stand outside the
// namespace, hence the qualified names.
VANTREL_RECORD_EXTERN(vantrel::records::AppTaskComment)
VANTREL_RECORD_EXTERN(vantrel::records::TaskCount)
VANTREL_RECORD_EXTERN(vantrel::records::TaskStats)
VANTREL_RECORD_EXTERN(vantrel::records::TaskAssignee)
VANTREL_RECORD_EXTERN(vantrel::records::TaskView)
VANTREL_RECORD_EXTERN(vantrel::records::TaskPage)
VANTREL_RECORD_EXTERN(vantrel::records::TaskCommentView)
VANTREL_RECORD_EXTERN(vantrel::records::AppTask)
