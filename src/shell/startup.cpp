#include "shell/startup.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "context/config.hpp"
#include "core/json/write.hpp"
#include "platform/credential_store.hpp"
#include "platform/files.hpp"
#include "platform/relaunch.hpp"
#include "shell/log.hpp"
#include "shell/settings_files.hpp"
#include "shell/updater.hpp"

namespace vantrel::shell {

namespace {

// Which program started, from where and with what: a restart is seen in the log as the same process
// starting again with the same arguments.
void log_start(const Result<std::filesystem::path>& program) {
  const auto executable = platform::current_executable();
  const std::string name = executable ? executable->filename().string() : "vantrel";
  std::string arguments = "[";
  if (auto own = platform::own_arguments()) {
    for (const auto& argument : *own) {
      if (arguments.size() > 1) arguments += ',';
      json::append_string(arguments, argument);
    }
  }
  arguments += ']';
  log::info(fmt::format("{} {} started from {}, process {}, arguments {}", name,
                        context::built_in_config().identity.version,
                        program ? program->string() : program.error().message, ::getpid(), arguments));
}

}  // namespace

Result<std::filesystem::path> default_data_folder(const platform::Environment& environment) {
  return platform::data_folder(environment, context::built_in_config().identity.identifier);
}

int remove_abandoned_writes(const std::filesystem::path& data_folder) {
  // A write killed mid-way leaves its temporary file behind, a token in it perhaps.
  return platform::remove_abandoned_temporary_files(data_folder) +
         platform::FileCredentialStore::remove_abandoned_writes(data_folder);
}

void tidy_data_folder(const std::filesystem::path& data_folder) {
  // The folder holds the session's files and, without a credential store, its secrets.
  if (auto narrowed = platform::narrow_to_owner(data_folder); !narrowed)
    log::warn(fmt::format("could not make the data folder owner-only: {}", narrowed.error().message));
  const int removed = remove_abandoned_writes(data_folder);
  if (removed > 0) log::info(fmt::format("removed {} unfinished temporary files from the data folder", removed));
}

std::unique_ptr<AppState> start_shell(App& app, const std::filesystem::path& data_folder,
                                      const platform::Environment& environment) {
  const std::string_view identifier = context::built_in_config().identity.identifier;
  // The program folder's name is taken now, before anything (an update) can swap another in.
  const auto program = platform::program_folder();
  if (auto folder = platform::log_folder(environment, identifier)) {
    log::open(*folder, identifier, identifier);
  } else {
    fmt::print(stderr, "applog: no log directory: {}\n", folder.error().message);
  }
  log_start(program);
  if (program) {
    // A killed update's partial download can be as large as a whole package: it goes now.
    if (const int removed = updater::remove_update_leftovers(*program); removed > 0)
      log::info(fmt::format(
          "removed {} files and folders an interrupted update left beside the program folder", removed));
  }

  tidy_data_folder(data_folder);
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
