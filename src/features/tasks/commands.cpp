/*
 * Carries out the task commands of the interface. Handlers for the tasks page check and trim what
 * they were given, send a request through the relay or the definitions functions, and have the
 * answer read into view rows. The app_ handlers pass JSON through in both directions instead.
 * Errors travel back in Result, and a refused argument ends the command before anything is sent.
 * The handlers share no state, and register_commands is what makes them reachable by name.
 */
#include "features/tasks/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/definitions/definitions.hpp"
#include "features/tasks/records.hpp"
#include "features/tasks/task_reads.hpp"
#include "records/engine.hpp"

namespace vantrel::features::tasks {
namespace {

using api::Method;
using api::relay;
using definitions::TaskListQuery;
using records::TaskPage;
using records::TaskView;
using shell::App;

// --- Lists ---------------------------------------------------------------------------------------

constexpr uint32_t kMaxPageSize = 1000;

// The window asked of the platform, counted in rows rather than pages.
struct Paging {
  uint32_t limit;
  uint32_t offset;
};

// A page size of 0 is one row, anything above the cap is the cap; page 0 is page 1, and an offset
// beyond what the platform's offset can hold stays at its top rather than wrapping.
Paging paging(uint32_t page, std::optional<uint32_t> page_size) {
  // A missing page size means the cap, so a caller that names none gets up to 1000 rows.
  const uint32_t limit = std::clamp<uint32_t>(page_size.value_or(kMaxPageSize), 1, kMaxPageSize);
  // Multiplied in 64 bits because the product can outgrow 32. Page 3 of size 50 gives (3 - 1) * 50
  // = 100, while page 5000000 of size 1000 gives 4999999000, which the next line cuts to
  // 4294967295.
  const uint64_t offset = (static_cast<uint64_t>(std::max<uint32_t>(page, 1)) - 1) * limit;
  return {limit, static_cast<uint32_t>(std::min<uint64_t>(offset, std::numeric_limits<uint32_t>::max()))};
}

// Shared by both list commands. The offset is needed twice, once in the query and once by the
// reader, which works out from it whether more rows follow.
Result<TaskPage> task_list(App& app, TaskListQuery query) {
  auto answer = definitions::list_tasks(app, query);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_task_page(*answer, query.offset);
}

Result<TaskPage> list_my_tasks(uint32_t page, std::optional<uint32_t> page_size,
                               std::optional<std::string> status, App& app) {
  const Paging p = paging(page, page_size);
  // A blank status counts as none given; one with text goes on as it was typed, surrounding white
  // space included.
  if (status && text::trim_white_space(*status).empty()) status.reset();
  return task_list(app, {.limit = p.limit, .offset = p.offset, .mine = true, .status = std::move(status)});
}

// The queue type is sent as given, without the blank check that list_my_tasks makes on its status.
Result<TaskPage> list_task_queue(std::string queue_type, uint32_t page, std::optional<uint32_t> page_size,
                                 App& app) {
  const Paging p = paging(page, page_size);
  return task_list(app,
                   {.limit = p.limit, .offset = p.offset, .mine = false, .queue = std::move(queue_type)});
}

// --- Writes of the tasks page ---------------------------------------------------------------------

// The platform reads a new task's members in this order; the optional texts only when not blank.
struct TaskCreateBody {
  std::string entityKind;
  int64_t entityId = 0;
  std::string taskType;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> priority;
  std::optional<std::string> dueAt;
};
// omit_none leaves an absent text out of the object instead of writing it as null.
VANTREL_RECORD(TaskCreateBody, "TaskCreateBody", field("entityKind", &R::entityKind),
               field("entityId", &R::entityId), field("taskType", &R::taskType), field("title", &R::title),
               field("description", &R::description).omit_none(), field("priority", &R::priority).omit_none(),
               field("dueAt", &R::dueAt).omit_none())

std::string trimmed(const std::string& s) {
  return std::string(text::trim_white_space(s));
}

// For answers read with the envelope that read_task_answer takes when none is named; edited_task
// below is the more lenient counterpart.
Result<TaskView> task_row(const Result<Json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  return read_task_answer(*answer);
}

// The checks run in the order record kind, record id, type, title, and the first to fail gives the
// sentence. Nothing is sent until all four pass. Description, priority and due date are trimmed,
// but what they say is not checked here.
Result<TaskView> create_task(std::string entity_type, std::string entity_id, std::string task_type,
                             std::string title, std::optional<std::string> description,
                             std::optional<std::string> priority, std::optional<std::string> due_at,
                             App& app) {
  TaskCreateBody body;
  body.entityKind = trimmed(entity_type);
  if (body.entityKind.empty()) return fail("A task has to hang off a record — pick what this is about.");
  // Trimmed before parsing, so " 42 " gives 42. Zero is refused together with text that is no
  // number.
  const auto record_id = text::parse_signed_decimal(text::trim_white_space(entity_id));
  if (!record_id || *record_id == 0) return fail("That record has no usable id.");
  body.entityId = *record_id;
  body.taskType = trimmed(task_type);
  if (body.taskType.empty()) return fail("A task needs a type.");
  body.title = trimmed(title);
  if (body.title.empty()) return fail("A task needs a title.");
  body.description = text::trimmed_or_none(description);
  body.priority = text::trimmed_or_none(priority);
  body.dueAt = text::trimmed_or_none(due_at);
  return task_row(relay(app, Method::post, route("v1/tasks"), body));
}

// Only the id is checked; the patch is sent without being looked at.
Result<TaskView> update_task(std::string id, Json patch, App& app) {
  auto task_id = parse_task_id(id);
  if (!task_id) return std::unexpected(task_id.error());
  return task_row(definitions::patch_task(app, *task_id, std::move(patch)));
}

// Completion has its own request, unlike starting, escalating and cancelling, which patch the
// status.
Result<TaskView> complete_task(std::string id, App& app) {
  auto task_id = parse_task_id(id);
  if (!task_id) return std::unexpected(task_id.error());
  return task_row(definitions::post_task_complete(app, *task_id));
}

// --- The record task panel: what the interface built goes out, the answer comes back whole ----------

api::PassedOn app_add_task(App& app, Json input) {
  // Posts to the same route as create_task, but the input is neither checked nor trimmed and the
  // answer is not read into a row.
  return relay(app, Method::post, route("v1/tasks"), std::move(input));
}
// The id arrives as a number, so there is no text to parse first.
Result<Json> app_update_task(App& app, int64_t id, Json patch) {
  return definitions::patch_task(app, id, std::move(patch));
}
// add_task_comment is the counterpart that trims and caps the words and reads the answer into a
// row.
Result<Json> app_add_task_comment(App& app, int64_t id, std::string body) {
  return definitions::post_task_comment(app, id, std::move(body));
}

// --- Edits, comments and figures of the tasks page --------------------------------------------------

constexpr std::size_t kMaxReasonLength = 2000;
// This cap and the one above are also spelled out in the sentences that refuse a long text, so
// number and wording have to change together.
constexpr std::size_t kMaxCommentLength = 4000;

// Unicode scalar values, as the caps are worded; an ill-formed byte counts as one.
std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  // The loop ends because each decoded step is at least one byte long. The text "né" takes three
  // bytes and counts as 2.
  for (std::size_t pos = 0; pos < s.size(); ++n) pos += text::decode_utf8(s, pos).length;
  return n;
}

// The page's edits read a task sent bare as well as one inside `data`.
Result<TaskView> edited_task(const Result<Json>& answer) {
  if (!answer) return std::unexpected(answer.error());
  return read_task_answer(*answer, Envelope::data_or_whole);
}

// Serves the edits whose change is fixed. Where another argument has to be checked between the id
// and the request, the handler calls patch_task itself.
Result<TaskView> patch_with(std::string_view id, const Json& change, App& app) {
  auto task_id = parse_task_id(id);
  if (!task_id) return std::unexpected(task_id.error());
  return edited_task(definitions::patch_task(app, *task_id, change));
}

// A bad id is reported before a missing account. The account only has to be non-blank here;
// whether it exists is for the platform to say.
Result<TaskView> reassign_task(std::string id, std::string account_id, App& app) {
  auto task_id = parse_task_id(id);
  if (!task_id) return std::unexpected(task_id.error());
  const std::string account = trimmed(account_id);
  if (account.empty()) return fail("Pick who the task is going to.");
  return edited_task(definitions::patch_task(app, *task_id, Json{{"assigneeAccountId", account}}));
}

// Only the status is sent. The escalated flag, time and count in the returned row are whatever the
// answer holds.
Result<TaskView> escalate_task(std::string id, App& app) {
  return patch_with(id, Json{{"status", "escalated"}}, app);
}

// The current status is not looked at first, so a refusal of the change has to come from the
// platform.
Result<TaskView> start_task(std::string id, App& app) {
  return patch_with(id, Json{{"status", "in_progress"}}, app);
}

// The trimmed reason is both measured and sent, so white space around it does not count against
// the cap.
Result<TaskView> cancel_task(std::string id, std::string reason, App& app) {
  auto task_id = parse_task_id(id);
  if (!task_id) return std::unexpected(task_id.error());
  const std::string why = trimmed(reason);
  if (why.empty()) return fail("Say why the task is being cancelled.");
  if (characters(why) > kMaxReasonLength)
    return fail("The cancellation reason is capped at 2000 characters.");
  return edited_task(
      definitions::patch_task(app, *task_id, Json{{"status", "cancelled"}, {"cancellationReason", why}}));
}

Result<records::TaskCommentView> add_task_comment(std::string id, std::string body, App& app) {
  auto task_id = parse_task_id(id);
  if (!task_id) return std::unexpected(task_id.error());
  std::string words = trimmed(body);
  if (words.empty()) return fail("A comment needs words.");
  if (characters(words) > kMaxCommentLength) return fail("Comments are capped at 4000 characters.");
  // The words are moved away here, so any further check on them has to stand above this line.
  auto answer = definitions::post_task_comment(app, *task_id, std::move(words));
  if (!answer) return std::unexpected(answer.error());
  auto comment = records::from_value<records::AppTaskComment>(api::take_data(std::move(*answer)));
  if (!comment) {
    return fail(
        fmt::format("The comment came back in a shape this app could not read: {}", comment.error().message));
  }
  return records::task_comment_view(*comment);
}

// Accepts the comments as a bare list as well as one inside `data`.
Result<std::vector<records::TaskCommentView>> list_task_comments(std::string id, App& app) {
  auto task_id = parse_task_id(id);
  if (!task_id) return std::unexpected(task_id.error());
  auto answer = definitions::fetch_task_comments(app, *task_id);
  if (!answer) return std::unexpected(answer.error());
  return read_comment_list(*answer, Envelope::data_or_whole);
}

// TaskStats is both what is read and what is answered, so a figure added to the struct and its
// record description reaches the interface with no change here.
Result<records::TaskStats> task_stats(App& app) {
  auto answer = api::relay_data(app, Method::get, route("v1/tasks/stats"));
  if (!answer) return std::unexpected(answer.error());
  auto stats = records::from_value<records::TaskStats>(*answer);
  if (!stats) {
    return fail(fmt::format("The task figures came back in a shape this app could not read: {}",
                            stats.error().message));
  }
  return std::move(*stats);
}

}  // namespace

// The names in braces follow each handler's parameter order, app included, so a changed signature
// has to be matched here. They are the interface's spelling and may differ from the C++ one, as
// accountId does from account_id.
void register_commands(shell::CommandTable& t) {
  t.async("list_my_tasks", list_my_tasks, {"page", "pageSize", "status", "app"});
  t.async("list_task_queue", list_task_queue, {"queueType", "page", "pageSize", "app"});
  t.async("create_task", create_task,
          {"entityType", "entityId", "taskType", "title", "description", "priority", "dueAt", "app"});
  t.async("update_task", update_task, {"id", "patch", "app"});
  t.async("complete_task", complete_task, {"id", "app"});
  // The app_ handlers take app first, so it leads their name lists too.
  t.async("app_add_task", app_add_task, {"app", "input"});
  t.async("app_update_task", app_update_task, {"app", "id", "patch"});
  t.async("app_add_task_comment", app_add_task_comment, {"app", "id", "body"});
  t.async("task_stats", task_stats, {"app"});
  t.async("reassign_task", reassign_task, {"id", "accountId", "app"});
  t.async("escalate_task", escalate_task, {"id", "app"});
  t.async("cancel_task", cancel_task, {"id", "reason", "app"});
  t.async("start_task", start_task, {"id", "app"});
  t.async("add_task_comment", add_task_comment, {"id", "body", "app"});
  t.async("list_task_comments", list_task_comments, {"id", "app"});
}

}  // namespace vantrel::features::tasks
