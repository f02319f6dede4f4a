/*
 * Reads and writes single preference values for one user or the whole workspace. The four public
 * functions differ only in a flag that picks the route; two shared helpers make the request, check
 * that the answer is a preference row and pass on only the error message when it fails.
 */
#include "features/workspace/preferences.hpp"

#include "api/relay.hpp"
#include "records/envelopes.hpp"
#include "records/layouts.hpp"

namespace vantrel::features::workspace {

namespace {

using api::Method;

Route preference_route(bool workspace, std::string_view key) {
  const RouteValue value = route_key("preference", key);
  return workspace ? route("v1/workspace/preferences/{}", value) : route("v1/preferences/{}", value);
}

// An answer that is not a row in its envelope, an empty one included, is refused with the shape
// sentence: an empty answer is no stored value either.
Result<std::optional<Json>> read_preference(shell::App& app, bool workspace, std::string_view key) {
  auto row = api::get_optional<records::Data<records::PreferenceRow>>(app, preference_route(workspace, key),
                                                                      api::BlankAnswer::shape_error);
  if (!row) return fail(std::move(row.error().message));
  if (!*row) return std::optional<Json>();
  // The explicit wrap keeps a stored null apart from no value: null comes back as a filled
  // optional holding JSON null, a key never written as an empty one.
  return std::optional<Json>(std::move((*row)->data.value));
}

Result<void> write_preference(shell::App& app, bool workspace, std::string_view key, Json value) {
  Json body = Json::object();
  body["value"] = std::move(value);
  // The row is decoded only to check its shape and is then dropped; callers who need the stored
  // value must read it again.
  auto written = api::read_data<records::PreferenceRow>(app, Method::put, preference_route(workspace, key),
                                                        std::move(body), api::BlankAnswer::shape_error);
  if (!written) return fail(std::move(written.error().message));
  return {};
}

}  // namespace

Result<std::optional<Json>> get_workspace_preference(shell::App& app, std::string_view key) {
  return read_preference(app, true, key);
}
Result<std::optional<Json>> get_user_preference(shell::App& app, std::string_view key) {
  return read_preference(app, false, key);
}
Result<void> save_workspace_preference(shell::App& app, std::string_view key, Json value) {
  return write_preference(app, true, key, std::move(value));
}
Result<void> save_user_preference(shell::App& app, std::string_view key, Json value) {
  return write_preference(app, false, key, std::move(value));
}

}  // namespace vantrel::features::workspace
