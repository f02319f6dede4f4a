#pragma once

// Outgoing webhooks: the interface's snake_case fields turned into the platform's request bodies, and
// the platform's webhook records turned into the rows the interface shows. A secret reaches only the
// answers of a creation and a rotation; a credential travels only towards the platform.

#include <optional>

#include "core/json.hpp"
#include "features/workspace/webhook_views.hpp"
#include "shell/command_table.hpp"

namespace vantrel::features::workspace {

// {"kind", "credential"?, "headerName"?} when `fields` holds a text `auth_type`; none otherwise.
std::optional<Json> webhook_auth_from_fields(const Json& fields);
// The four keys always: texts "" unless strings, only the string elements of `event_types`.
Json webhook_create_body(const Json& fields);
// Only the keys the patch holds, copied as they are; `is_active` only as a boolean.
Json webhook_update_body(const Json& patch);

// Command bodies registered by the area's one table in commands.cpp.
Result<WebhookListView> webhooks(shell::App& app);
Result<IssuedWebhookView> create_webhook(Json fields, shell::App& app);
Result<WebhookView> update_webhook(std::string id, Json patch, shell::App& app);
Result<Json> delete_webhook(std::string id, shell::App& app);
Result<IssuedWebhookView> rotate_webhook_secret(std::string id, shell::App& app);
Result<std::vector<WebhookDeliveryView>> webhook_deliveries(std::string id, shell::App& app);
Result<Json> test_webhook(std::string id, shell::App& app);

}  // namespace vantrel::features::workspace
