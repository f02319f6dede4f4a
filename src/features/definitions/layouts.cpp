#include "features/definitions/layouts.hpp"

#include <fmt/format.h>

#include "api/relay.hpp"
#include "features/workspace/workspace.hpp"
#include "records/envelopes.hpp"

namespace vantrel::features::definitions {

namespace {

// A preference value read as a layout: nothing saved, null and a value of another shape are all none.
Result<std::optional<records::OverviewLayoutPref>> layout_of(Result<std::optional<Json>> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return records::decode_optional_value(*value);
}

}  // namespace

std::string overview_layout_key(std::string_view view) {
  return fmt::format("table:facility:{}", view);
}

Route table_preference_route(std::string_view key) {
  return route("v1/table-preferences/{}", route_key("preference", key));
}

Result<std::optional<records::OverviewLayoutPref>> read_overview_layout(shell::App& app, std::string_view scope,
                                                                        std::string_view view) {
  const std::string key = overview_layout_key(view);
  if (scope == "tenant") return layout_of(workspace::get_workspace_preference(app, key));
  auto table = api::send_to_app<records::Data<records::TableLayout>>(
      app, api::Method::get, table_preference_route(key), std::nullopt);
  if (table) return records::table_layout_to_pref(table->data);
  // Only a table preference that was never written sends the read to the older place.
  if (table.error().status != 404) return fail(std::move(table.error().message));
  return layout_of(workspace::get_user_preference(app, key));
}

Result<shell::BoolMap> layout_visibility_arg(const Json& arguments, std::string_view command) {
  shell::ParsedPayload payload{false, arguments, {}};
  shell::BoolMap visibility;
  std::string error;
  if (!shell::read_argument(payload, command, "visibility", shell::Invocation{}, visibility, error))
    return fail(std::move(error));
  return visibility;
}

}  // namespace vantrel::features::definitions
