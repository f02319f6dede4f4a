/*
 * Declares the plain structs that notification answers are decoded into, each registered with the
 * record engine right after its definition. Items are registered before the page that lists them,
 * and preferences before the rows that wrap them. Members that are not `std::optional` carry
 * `or_default()`, so a key left out of an answer yields zero, false or an empty value instead of a
 * failed read.
 */
#pragma once

// The notification centre's records, in the platform's snake_case both ways: every key has a default
// (optional ones are null), and every key is written back, so the interface can test `read_at` for null.
// The unread count is records::Count.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/engine.hpp"

namespace vantrel::features::workspace {

struct NotificationItem {
  int64_t id = 0;
  std::string notification_type;
  int64_t priority = 0;
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> action_url;
  std::optional<std::string> group_key;
  std::optional<std::string> resource_type;
  std::optional<int64_t> resource_id;
  std::optional<std::string> read_at;
  std::string created_at;
  std::string entity_name;
};
// Each `field` ties one JSON key to one member through `R`, the struct being registered, so a
// member added above also needs a `field` here to be read and written.
VANTREL_RECORD(NotificationItem, "NotificationItem", field("id", &R::id).or_default(),
               field("notification_type", &R::notification_type).or_default(),
               field("priority", &R::priority).or_default(), field("title", &R::title).or_default(),
               field("body", &R::body), field("action_url", &R::action_url), field("group_key", &R::group_key),
               field("resource_type", &R::resource_type), field("resource_id", &R::resource_id),
               field("read_at", &R::read_at), field("created_at", &R::created_at).or_default(),
               field("entity_name", &R::entity_name).or_default())

struct NotificationsPage {
  std::vector<NotificationItem> notifications;
  int64_t total = 0;
  // `list_notifications` asks for pages from 1 up, so a 0 here comes from the answer, sent as such
  // or left out.
  int64_t page = 0;
  int64_t page_size = 0;
};
VANTREL_RECORD(NotificationsPage, "NotificationsPage", field("notifications", &R::notifications).or_default(),
               field("total", &R::total).or_default(), field("page", &R::page).or_default(),
               field("page_size", &R::page_size).or_default())

struct NotificationPreference {
  std::string notification_type;
  std::string label;
  std::optional<std::string> description;
  std::string category;
  // The flags start as false, so one that the answer leaves out reads as off.
  bool is_user_configurable = false;
  bool in_app_enabled = false;
  bool email_enabled = false;
  bool push_enabled = false;
  bool sound_enabled = false;
};
VANTREL_RECORD(NotificationPreference, "NotificationPreference",
               field("notification_type", &R::notification_type).or_default(),
               field("label", &R::label).or_default(), field("description", &R::description),
               field("category", &R::category).or_default(),
               field("is_user_configurable", &R::is_user_configurable).or_default(),
               field("in_app_enabled", &R::in_app_enabled).or_default(),
               field("email_enabled", &R::email_enabled).or_default(),
               field("push_enabled", &R::push_enabled).or_default(),
               field("sound_enabled", &R::sound_enabled).or_default())

struct PreferenceRows {
  // Mirrors the answer's nesting; `preferences_of` takes the list out, so callers get the bare
  // vector.
  std::vector<NotificationPreference> preferences;
};
VANTREL_RECORD(PreferenceRows, "PreferenceRows", field("preferences", &R::preferences).or_default())

}  // namespace vantrel::features::workspace
