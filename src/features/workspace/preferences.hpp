#pragma once

// The platform's preference values: JSON kept under text keys for the signed-in user ("v1/preferences/")
// and for the whole workspace ("v1/workspace/preferences/"). Other areas read and write them here: the
// overview layouts, the e-mail signature, the workspace settings categories.

#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::features::workspace {

// The stored value, or none when the platform answers 404 (a key never written). A stored null is a
// value. A blank key is refused with "That preference key is empty." before anything is sent.
Result<std::optional<Json>> get_workspace_preference(shell::App& app, std::string_view key);
Result<std::optional<Json>> get_user_preference(shell::App& app, std::string_view key);

// Stores `value` under the key ({"value": value}); the platform's answer must still be the stored row.
Result<void> save_workspace_preference(shell::App& app, std::string_view key, Json value);
Result<void> save_user_preference(shell::App& app, std::string_view key, Json value);

}  // namespace vantrel::features::workspace
