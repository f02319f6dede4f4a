#include "features/screen_capture/commands.hpp"

#include "api/relay.hpp"

namespace vantrel::features::screen_capture {

namespace {

using api::Method;
using api::relay;

// Both answers go to the interface whole: it reads the `data` member itself.
api::PassedOn app_screen_capture(shell::App& app) {
  return relay(app, Method::get, route("v1/me/screen-capture"));
}

api::PassedOn app_allow_screen_capture(shell::App& app, uint32_t minutes) {
  return relay(app, Method::post, route("v1/me/screen-capture/allow"), Json::object({{"minutes", minutes}}));
}

}  // namespace

void register_commands(shell::CommandTable& t) {
  t.async("app_screen_capture", app_screen_capture, {"app"});
  t.async("app_allow_screen_capture", app_allow_screen_capture, {"app", "minutes"});
}

}  // namespace vantrel::features::screen_capture
