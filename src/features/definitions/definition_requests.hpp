#pragma once

// Requests on one definition that other areas share: the status change the deal desk saves with.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "records/engine.hpp"
#include "records/rows.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::definitions {

// The changes to one status; only what is given is sent. A `group` whose `to` is none takes the
// status out of its group.
struct StatusPatch {
  std::optional<std::string> label;
  std::optional<std::string> tone;
  std::optional<std::string> group_label;
  std::optional<bool> is_terminal;
  std::optional<bool> is_active;
  std::optional<records::GroupFiling> group;
};

// PATCH v1/definitions/{key}/statuses/{status} with the given changes ({} when none); the answer must
// be JSON and is dropped.
Result<void> patch_definition_status(shell::App& app, std::string_view key, std::string_view status_id,
                                     const StatusPatch& patch);

}  // namespace vantrel::features::definitions
