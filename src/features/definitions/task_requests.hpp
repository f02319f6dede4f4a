#pragma once

// The task requests of the platform's `v1/tasks` routes. Each sends one request and hands back the
// answer as the platform sent it (an empty answer is null); reading the task records is the caller's.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::definitions {

struct TaskListQuery {
  uint32_t limit = 0;
  uint32_t offset = 0;
  bool mine = false;
  // Sent only when it is made of ASCII letters, digits and "_"; any other status is left out silently.
  std::optional<std::string> status;
  // Sent percent-encoded when not empty.
  std::optional<std::string> queue;
};

// GET "v1/tasks?limit={}&offset={}[&mine=true][&status={}][&queue={}]".
Result<Json> list_tasks(shell::App& app, const TaskListQuery& query);

// PATCH "v1/tasks/{id}" with the change as the body, unchanged.
Result<Json> patch_task(shell::App& app, int64_t id, Json change);

// POST "v1/tasks/{id}/complete" without a body.
Result<Json> post_task_complete(shell::App& app, int64_t id);

// POST "v1/tasks/{id}/comments" with {"body": text}, the text unchanged.
Result<Json> post_task_comment(shell::App& app, int64_t id, std::string body);

// GET "v1/tasks/{id}/comments".
Result<Json> fetch_task_comments(shell::App& app, int64_t id);

}  // namespace vantrel::features::definitions
