/*
 * Builds the route, method and body of the task requests and passes them to `relay`, whose result,
 * failure included, goes back to the caller untouched. The list request adds its filters one by
 * one and leaves out those that are unset or unusable, while the other requests are a single call
 * with the task id in the route.
 */
#include "features/definitions/task_requests.hpp"

#include <utility>

#include "api/relay.hpp"

namespace vantrel::features::definitions {
namespace {

using api::Method;
using api::relay;

bool is_status_word(const std::string& status) {
  if (status.empty()) return false;
  for (char c : status) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

}  // namespace

Result<Json> list_tasks(shell::App& app, const TaskListQuery& query) {
  Route r = route("v1/tasks");
  r.query("limit", query.limit).query("offset", query.offset);
  if (query.mine) r.query("mine", true);
  // A status such as "in_review" is sent, while "in review" is dropped for its space, and the
  // request then goes out without that filter.
  if (query.status && is_status_word(*query.status)) r.query("status", *query.status);
  if (query.queue && !query.queue->empty()) r.query("queue", *query.queue);
  return relay(app, Method::get, r);
}

Result<Json> patch_task(shell::App& app, int64_t id, Json change) {
  return relay(app, Method::patch, route("v1/tasks/{}", id), std::move(change));
}

Result<Json> post_task_complete(shell::App& app, int64_t id) {
  return relay(app, Method::post, route("v1/tasks/{}/complete", id));
}

Result<Json> post_task_comment(shell::App& app, int64_t id, std::string body) {
  return relay(app, Method::post, route("v1/tasks/{}/comments", id), Json{{"body", std::move(body)}});
}

Result<Json> fetch_task_comments(shell::App& app, int64_t id) {
  return relay(app, Method::get, route("v1/tasks/{}/comments", id));
}

}  // namespace vantrel::features::definitions
