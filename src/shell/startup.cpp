#include "shell/startup.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "context/config.hpp"
#include "shell/log.hpp"
#include "shell/settings_files.hpp"

namespace vantrel::shell {

Result<std::filesystem::path> default_data_folder(const platform::Environment& environment) {
  return platform::data_folder(environment, context::built_in_config().identity.identifier);
}

std::unique_ptr<AppState> start_shell(App& app, const std::filesystem::path& data_folder,
                                      const platform::Environment& environment) {
  const std::string_view identifier = context::built_in_config().identity.identifier;
  if (auto folder = platform::log_folder(environment, identifier)) {
    log::open(*folder, identifier, identifier);
  } else {
    fmt::print(stderr, "applog: no log directory: {}\n", folder.error().message);
  }

  auto state = AppState::load(data_folder);
  app.manage(*state);

  bool wanted = false;
  {
    auto locked = state->lock();
    wanted = locked->settings.launch_at_login;
  }
  if (auto synced = sync_launch_at_login(app, wanted); !synced) {
    log::warn(fmt::format("launch at login: {}", synced.error().message));
  }
  return state;
}

}  // namespace vantrel::shell
