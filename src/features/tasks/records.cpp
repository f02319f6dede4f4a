/*
 * Turns platform tasks and comments into interface rows and works out the total and has-next flag
 * of a page. Texts are trimmed inside the task's own buffers and moved into the row, becoming null
 * or a default when blank, and ids become decimal text. Because a moved field is no longer usable,
 * values needed twice are looked at before they move.
 */
#include "features/tasks/records.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/text.hpp"

namespace vantrel::records {
namespace {

// The text without the white space around it, trimmed where it stands: the row takes the task's own
// buffer instead of a copy.
std::string& trim_in_place(std::string& s) {
  const std::string_view t = text::trim_white_space(s);
  if (t.size() != s.size()) {
    // The tail is cut first, so that `from` still counts from the old start. "  ab " gives from 2
    // and size 2, is cut to "  ab" and then to "ab".
    const auto from = static_cast<std::size_t>(t.data() - s.data());
    s.erase(from + t.size());
    s.erase(0, from);
  }
  return s;
}

std::optional<std::string> trimmed_or_none(std::string&& s) {
  if (trim_in_place(s).empty()) return std::nullopt;
  return std::move(s);
}

std::optional<std::string> trimmed_or_none(std::optional<std::string>&& s) {
  return s ? trimmed_or_none(std::move(*s)) : std::nullopt;
}

// The fallback is a callable so that its text is built only for a blank value.
template <class Fallback>
std::string trimmed_or(std::string&& s, Fallback fallback) {
  if (trim_in_place(s).empty()) return std::string(fallback());
  return std::move(s);
}

// Only an absent id gives null; a zero that is present becomes "0".
std::optional<std::string> decimal(const std::optional<int64_t>& id) {
  return id ? std::optional<std::string>(std::to_string(*id)) : std::nullopt;
}

bool blank(const std::optional<std::string>& s) {
  return !s || text::trim_white_space(*s).empty();
}

}  // namespace

// Takes the task by value so that its texts can be moved out.
TaskView build_task_view(AppTask task) {
  TaskView v;
  v.id = std::to_string(task.id);
  v.title = trimmed_or(std::move(task.title), [&] { return fmt::format("Task #{}", task.id); });
  v.description = trimmed_or_none(std::move(task.description));
  v.taskType = trimmed_or_none(std::move(task.taskType));
  v.status = trimmed_or(std::move(task.status), [] { return "pending"; });
  v.priority = trimmed_or(std::move(task.priority), [] { return "normal"; });
  v.entityType = trimmed_or_none(std::move(task.entityKind));
  // An id of 17 becomes "17"; zero and negative ids leave the field null.
  if (task.entityId >= 1) v.entityId = std::to_string(task.entityId);
  v.dueAt = std::move(task.dueAt);
  v.startedAt = std::move(task.startedAt);
  v.completedAt = std::move(task.completedAt);
  v.cancelledAt = std::move(task.cancelledAt);
  v.cancellationReason = trimmed_or_none(std::move(task.cancellationReason));
  v.createdByType = trimmed_or_none(std::move(task.createdByKind));
  v.source = trimmed_or_none(std::move(task.source));
  v.slaWarningAt = std::move(task.slaWarningAt);
  v.slaBreachAt = std::move(task.slaBreachAt);
  v.slaWarned = task.slaWarned;
  v.slaBreached = task.slaBreached;
  v.escalated = task.escalated;
  v.escalatedAt = std::move(task.escalatedAt);
  v.escalationCount = task.escalationCount;
  v.outcome = trimmed_or_none(std::move(task.outcome));
  v.outcomeNotes = trimmed_or_none(std::move(task.outcomeNotes));
  v.blockedByTaskId = decimal(task.blockedByTaskId);
  v.parentTaskId = decimal(task.parentTaskId);
  v.workflowExecutionId = decimal(task.workflowExecutionId);
  v.nodeId = trimmed_or_none(std::move(task.nodeId));
  v.customerVisible = task.customerVisible;
  v.customerActionRequired = task.customerActionRequired;
  v.requestedDocumentType = trimmed_or_none(std::move(task.requestedDocumentType));
  v.threadId = decimal(task.threadId);
  v.tags = std::move(task.tags);
  // Checked while updatedAt is still intact. `created` has to be set before `updated`, which falls
  // back on it; an update time that is not blank moves over untrimmed.
  const bool updated_blank = blank(task.updatedAt);
  v.created = trimmed_or_none(std::move(task.createdAt));
  v.updated = updated_blank ? v.created : std::move(task.updatedAt);
  return v;
}

TaskCommentView task_comment_view(const AppTaskComment& comment) {
  // Filled by position, so reordering the fields of TaskCommentView would break this; isSystem
  // lands in `internal`.
  return TaskCommentView{std::to_string(comment.id), comment.isSystem ? "System" : "Workspace member",
                         comment.body, comment.isSystem, comment.createdAt};
}

TaskPage task_page(std::vector<TaskView> tasks, std::optional<int64_t> total, uint64_t offset) {
  TaskPage page;
  const auto shown = static_cast<int64_t>(tasks.size());
  // With 50 rows at offset 100 and a total of 160, 160 - 50 = 110 exceeds 100 and more follow;
  // with a total of 150 the page is the last. Without a total, hasNext stays false.
  page.total = total.value_or(shown);
  // Compared without adding, so that a huge offset cannot wrap into "more follow".
  page.hasNext = page.total > shown && offset < static_cast<uint64_t>(page.total - shown);
  page.tasks = std::move(tasks);
  return page;
}

}  // namespace vantrel::records

// A record listed as extern at the end of records.hpp has to be listed here as well.
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppTaskComment)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskCount)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskStats)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskAssignee)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskView)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskPage)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskCommentView)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppTask)
