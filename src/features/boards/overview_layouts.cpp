#include "features/boards/overview_layouts.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "features/definitions/definitions.hpp"
#include "features/workspace/workspace.hpp"
#include "records/layouts.hpp"

namespace vantrel::features::boards {

namespace {

using api::Method;
using records::OverviewLayoutPref;
using shell::App;

using Text = std::optional<std::string>;

// The names are compared as they are: case and spaces count.
constexpr std::array<std::string_view, 3> kViews{"overview", "pinned", "rail"};

Result<std::string> check_layout_view(const Text& view) {
  if (!view) return std::string(kViews[0]);
  for (auto known : kViews)
    if (*view == known) return *view;
  return fail("That layout view is not one this app defines.");
}

Result<std::string> check_layout_scope(const std::string& scope) {
  if (scope == "user" || scope == "tenant") return scope;
  return fail("That layout scope is not one the CRM defines.");
}

// The preference key of a checked scope and view; the scope is checked first, so its sentence wins
// when both are wrong.
struct LayoutPlace {
  std::string scope;
  std::string key;
};

Result<LayoutPlace> layout_place(const std::string& scope, const Text& view) {
  auto checked_scope = check_layout_scope(scope);
  if (!checked_scope) return std::unexpected(std::move(checked_scope.error()));
  auto checked_view = check_layout_view(view);
  if (!checked_view) return std::unexpected(std::move(checked_view.error()));
  return LayoutPlace{std::move(*checked_scope), definitions::overview_layout_key(*checked_view)};
}

// Both levels or neither: a failure of either read fails the whole answer.
Result<records::OverviewLayouts> get_overview_layout(Text view, App& app) {
  auto checked = check_layout_view(view);
  if (!checked) return std::unexpected(std::move(checked.error()));
  auto user = definitions::read_overview_layout(app, "user", *checked);
  if (!user) return std::unexpected(std::move(user.error()));
  auto tenant = definitions::read_overview_layout(app, "tenant", *checked);
  if (!tenant) return std::unexpected(std::move(tenant.error()));
  return records::OverviewLayouts{std::move(*user), std::move(*tenant)};
}

// The workspace keeps the layout exactly as given; the user's table preference keeps the order and
// the hidden columns, and the older user preference is left alone.
Result<Json> save_overview_layout(std::vector<std::string> order, shell::BoolMap visibility, std::string scope,
                                  Text view, App& app) {
  auto place = layout_place(scope, view);
  if (!place) return std::unexpected(std::move(place.error()));
  OverviewLayoutPref pref{std::move(order), std::move(visibility)};
  if (place->scope == "tenant") {
    auto saved = workspace::save_workspace_preference(app, place->key, records::to_value(pref));
    if (!saved) return std::unexpected(std::move(saved.error()));
    return Json(nullptr);
  }
  const auto layout = records::table_layout_from_pref(place->key, pref);
  auto stored = api::read_data<records::TableLayout>(app, Method::put, definitions::table_preference_route(place->key),
                                                     records::table_layout_body(layout));
  if (!stored) return std::unexpected(std::move(stored.error()));
  return Json(nullptr);
}

// A user-level reset clears the table preference and stores null in the older user preference, so the
// read that falls back to it finds nothing. A DELETE answered 404 means no table preference was ever
// stored: the layout may still sit in the older preference, so the reset goes on to clear that.
Result<Json> reset_overview_layout(std::string scope, Text view, App& app) {
  auto place = layout_place(scope, view);
  if (!place) return std::unexpected(std::move(place.error()));
  if (place->scope == "user") {
    auto removed =
        api::send_to_app<Json>(app, Method::del, definitions::table_preference_route(place->key), std::nullopt);
    if (!removed && removed.error().status != 404) return fail(std::move(removed.error().message));
  }
  auto cleared = place->scope == "tenant" ? workspace::save_workspace_preference(app, place->key, nullptr)
                                          : workspace::save_user_preference(app, place->key, nullptr);
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  return Json(nullptr);
}

}  // namespace

void register_overview_layout_commands(shell::CommandTable& t) {
  t.async("get_overview_layout", get_overview_layout, {"view", "app"});
  t.async("save_overview_layout", save_overview_layout, {"order", "visibility", "scope", "view", "app"});
  t.async("reset_overview_layout", reset_overview_layout, {"scope", "view", "app"});
}

}  // namespace vantrel::features::boards
