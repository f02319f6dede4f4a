#pragma once

#include "features/workspace/notification_records.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::workspace {

// The notification centre: the list and the unread count, the read state, the channel preferences.
Result<NotificationsPage> list_notifications(int64_t page, int64_t page_size, bool unread_only,
                                             shell::App& app);
Result<int64_t> notifications_unread_count(shell::App& app);
Result<std::vector<NotificationPreference>> notification_preferences(shell::App& app);
Result<std::vector<NotificationPreference>> save_notification_preferences(Json updates, shell::App& app);
Result<Json> mark_notifications_read(std::vector<int64_t> ids, shell::App& app);
Result<Json> dismiss_notifications(std::vector<int64_t> ids, shell::App& app);
Result<Json> mark_all_notifications_read(shell::App& app);

}  // namespace vantrel::features::workspace
