#pragma once

// Rows of a definition and the actions the platform offers on them: the leads, deals, merchants,
// lenders and boards areas read rows and act on records through these. Each sends one request and
// hands back the platform's answer whole (null for an empty body).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/relay.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "records/rows.hpp"

namespace vantrel::features::definitions {

// "v1/definitions/{key}/rows", followed by "?archived=true", "view=..." and "dealRowId=..." as far as
// they are given (empty texts count as absent), in that order.
Route definition_rows_path(std::string_view key, bool archived, const std::optional<std::string>& view,
                           const std::optional<std::string>& deal_row_id);

Result<Json> get_definition_row(shell::App& app, std::string_view key, std::string_view row_id);
// GET v1/definitions/{key}/facets with the narrowing's parameters.
Result<Json> definition_facets(shell::App& app, std::string_view key, const records::RowNarrowing& narrowing);

Result<Json> set_row_seat(shell::App& app, std::string_view key, std::string_view row_id, std::string_view seat,
                          std::string target_id);
Result<Json> set_row_status(shell::App& app, std::string_view key, std::string_view row_id, std::string status,
                            std::string notes);
Result<Json> transition_row(shell::App& app, std::string_view key, std::string_view row_id, std::string status,
                            std::string stage, std::string reason);
// POST without a body.
Result<Json> convert_row(shell::App& app, std::string_view key, std::string_view row_id);
Result<Json> send_row_form_link(shell::App& app, std::string_view key, std::string_view row_id, Json body);
// Inside an undo group pass its options, so the change undoes as one step.
Result<Json> change_row_assignments(shell::App& app, std::string_view key, std::span<const std::string> ids,
                                    std::string role, std::span<const std::string> add,
                                    std::span<const std::string> remove, const api::RequestOptions& options = {});

// The id of the deal a conversion created: `data.id` (or `id` of an answer without `data`), a
// non-blank text, trimmed.
Result<std::string> converted_deal_id(const Json& answer);

}  // namespace vantrel::features::definitions
