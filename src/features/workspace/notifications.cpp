/*
 * Fetches the notification list, unread count and channel preferences, and sends changes to them.
 * Each request is built as a route and handed to the relay layer, which decodes the answer into a
 * record or confirms the call. Wrapper records are opened here, so callers receive the bare count
 * or the bare list of preferences, and on those paths a failure carries only its message onward.
 */
#include "features/workspace/notifications.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "features/workspace/notification_records.hpp"
#include "records/envelopes.hpp"

namespace vantrel::features::workspace {

namespace {

using api::Method;
using shell::App;

constexpr int64_t kMaxPageSize = 100;

Result<std::vector<NotificationPreference>> preferences_of(Result<PreferenceRows> rows) {
  // The two `Result` types differ, so the message is moved into a fresh failure.
  if (!rows) return fail(std::move(rows.error().message));
  return std::move(rows->preferences);
}

// An empty list changes nothing, so nothing is sent.
Result<Json> post_ids(App& app, const Route& route, const std::vector<int64_t>& ids) {
  // JSON null goes back as a success, not as a failure.
  if (ids.empty()) return Json(nullptr);
  return api::confirm(app, Method::post, route, Json{{"ids", ids}});
}

}  // namespace

Result<NotificationsPage> list_notifications(int64_t page, int64_t page_size, bool unread_only, App& app) {
  const int64_t number = std::max<int64_t>(page, 1);
  // Out-of-range requests are bent, not refused: page -3 with size 500 asks for page 1 with limit
  // 100, and size 0 asks for limit 1.
  const int64_t limit = std::clamp<int64_t>(page_size, 1, kMaxPageSize);
  return api::get<NotificationsPage>(
      app, route("v1/notifications").query("page", number).query("limit", limit).query("unread", unread_only));
}

Result<int64_t> notifications_unread_count(App& app) {
  auto count = api::get<records::Count>(app, route("v1/notifications/unread-count"));
  if (!count) return fail(std::move(count.error().message));
  return count->count;
}

Result<std::vector<NotificationPreference>> notification_preferences(App& app) {
  return preferences_of(api::get<PreferenceRows>(app, route("v1/notification-preferences")));
}

Result<std::vector<NotificationPreference>> save_notification_preferences(Json updates, App& app) {
  Json body = Json::object();
  body["updates"] = std::move(updates);
  return preferences_of(
      api::read_data<PreferenceRows>(app, Method::patch, route("v1/notification-preferences"), std::move(body)));
}

Result<Json> mark_notifications_read(std::vector<int64_t> ids, App& app) {
  return post_ids(app, route("v1/notifications/mark-read"), ids);
}

Result<Json> dismiss_notifications(std::vector<int64_t> ids, App& app) {
  return post_ids(app, route("v1/notifications/dismiss"), ids);
}

Result<Json> mark_all_notifications_read(App& app) {
  return api::confirm(app, Method::post, route("v1/notifications/mark-all-read"));
}

}  // namespace vantrel::features::workspace
