#include "features/screen_capture/commands.hpp"

#include "api/app_api.hpp"

namespace vantrel::features::screen_capture {

namespace {

// Both answers go to the interface whole: it reads the `data` member itself.
Result<Json> app_screen_capture(shell::App& app) {
  return api::app_api(app).call<Json>(api::Method::get, route("v1/me/screen-capture"));
}

Result<Json> app_allow_screen_capture(shell::App& app, uint32_t minutes) {
  return api::app_api(app).call<Json>(api::Method::post, route("v1/me/screen-capture/allow"),
                                      Json::object({{"minutes", minutes}}));
}

}  // namespace

void register_commands(shell::CommandTable& t) {
  t.async("app_screen_capture", app_screen_capture, {"app"});
  t.async("app_allow_screen_capture", app_allow_screen_capture, {"app", "minutes"});
}

}  // namespace vantrel::features::screen_capture
