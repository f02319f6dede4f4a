#include "features/tasks/records.hpp"

#include <fmt/format.h>

#include <string_view>

#include "core/text.hpp"

namespace vantrel::records {
namespace {

using text::trimmed_or_none;

std::string trimmed_or(const std::string& s, std::string fallback) {
  auto t = trimmed_or_none(s);
  return t ? std::move(*t) : std::move(fallback);
}

std::optional<std::string> decimal(const std::optional<int64_t>& id) {
  return id ? std::optional<std::string>(std::to_string(*id)) : std::nullopt;
}

bool blank(const std::optional<std::string>& s) {
  return !s || text::trim_white_space(*s).empty();
}

}  // namespace

TaskView build_task_view(const AppTask& task) {
  TaskView v;
  v.id = std::to_string(task.id);
  v.title = trimmed_or(task.title, fmt::format("Task #{}", task.id));
  v.description = trimmed_or_none(task.description);
  v.taskType = trimmed_or_none(task.taskType);
  v.status = trimmed_or(task.status, "pending");
  v.priority = trimmed_or(task.priority, "normal");
  v.entityType = trimmed_or_none(task.entityKind);
  if (task.entityId >= 1) v.entityId = std::to_string(task.entityId);
  v.dueAt = task.dueAt;
  v.startedAt = task.startedAt;
  v.completedAt = task.completedAt;
  v.cancelledAt = task.cancelledAt;
  v.cancellationReason = trimmed_or_none(task.cancellationReason);
  v.createdByType = trimmed_or_none(task.createdByKind);
  v.source = trimmed_or_none(task.source);
  v.slaWarningAt = task.slaWarningAt;
  v.slaBreachAt = task.slaBreachAt;
  v.slaWarned = task.slaWarned;
  v.slaBreached = task.slaBreached;
  v.escalated = task.escalated;
  v.escalatedAt = task.escalatedAt;
  v.escalationCount = task.escalationCount;
  v.outcome = trimmed_or_none(task.outcome);
  v.outcomeNotes = trimmed_or_none(task.outcomeNotes);
  v.blockedByTaskId = decimal(task.blockedByTaskId);
  v.parentTaskId = decimal(task.parentTaskId);
  v.workflowExecutionId = decimal(task.workflowExecutionId);
  v.nodeId = trimmed_or_none(task.nodeId);
  v.customerVisible = task.customerVisible;
  v.customerActionRequired = task.customerActionRequired;
  v.requestedDocumentType = trimmed_or_none(task.requestedDocumentType);
  v.threadId = decimal(task.threadId);
  v.tags = task.tags;
  v.created = trimmed_or_none(task.createdAt);
  v.updated = blank(task.updatedAt) ? v.created : task.updatedAt;
  return v;
}

TaskCommentView task_comment_view(const AppTaskComment& comment) {
  return TaskCommentView{std::to_string(comment.id), comment.isSystem ? "System" : "Workspace member",
                         comment.body, comment.isSystem, comment.createdAt};
}

TaskPage task_page(std::vector<TaskView> tasks, std::optional<int64_t> total, uint64_t offset) {
  TaskPage page;
  const auto shown = static_cast<int64_t>(tasks.size());
  page.total = total.value_or(shown);
  // Compared without adding, so that a huge offset cannot wrap into "more follow".
  page.hasNext = page.total > shown && offset < static_cast<uint64_t>(page.total - shown);
  page.tasks = std::move(tasks);
  return page;
}

}  // namespace vantrel::records

VANTREL_RECORD_INSTANTIATE(vantrel::records::AppTaskComment)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskCount)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskStats)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskAssignee)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskView)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskPage)
VANTREL_RECORD_INSTANTIATE(vantrel::records::TaskCommentView)
VANTREL_RECORD_INSTANTIATE(vantrel::records::AppTask)
