#include "shell/startup.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "context/config.hpp"
#include "platform/credential_store.hpp"
#include "platform/files.hpp"
#include "platform/relaunch.hpp"
#include "shell/data_folder.hpp"
#include "shell/log.hpp"
#include "shell/settings_files.hpp"
#include "shell/updater.hpp"

namespace vantrel::shell {

namespace {

// Which program started, from where, as which process. Its arguments are summed up, never written:
// the runner's carry a command's payload, passwords and tokens included. A restart in place shows as
// the same process starting again with the same summary.
void log_start(const Result<std::filesystem::path>& program) {
  const auto executable = platform::current_executable();
  const std::string name = executable ? executable->filename().string() : "vantrel";
  const auto own = platform::own_arguments();
  log::info(fmt::format("{} {} started from {}, process {}, {}", name, context::built_in_config().identity.version,
                        program ? program->string() : program.error().message, ::getpid(),
                        own ? arguments_summary(*own) : "arguments unknown: " + own.error().message));
}

}  // namespace

std::string arguments_summary(std::span<const std::string> arguments) {
  if (arguments.empty()) return "no arguments";
  // Each argument ends with a NUL, which no argument can hold: ["ab"] and ["a","b"] differ.
  [[maybe_unused]] static const int sodium_ready = sodium_init();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (const auto& argument : arguments)
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(argument.c_str()), argument.size() + 1);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return fmt::format("{} argument{} (digest {:02x}{:02x}{:02x}{:02x})", arguments.size(),
                     arguments.size() == 1 ? "" : "s", digest[0], digest[1], digest[2], digest[3]);
}

Result<std::filesystem::path> default_data_folder(const platform::Environment& environment) {
  return platform::data_folder(environment, context::built_in_config().identity.identifier);
}

std::optional<std::string> run_by_another_user(const std::filesystem::path& data_folder,
                                               const platform::Environment& environment) {
  const uid_t me = ::geteuid();
  const std::string_view identifier = context::built_in_config().identity.identifier;
  // The data folder is its owner's alone. Root's run in the user's other folders would leave files there
  // the user cannot change (a log folder of root's stops the user's log); a user's run meets root's
  // folders there only as an earlier run with sudo left them, and makes nothing in them.
  std::vector<std::filesystem::path> folders{data_folder};
  if (me == 0) {
    for (auto folder : {platform::log_folder(environment, identifier), platform::cache_folder(environment),
                        platform::autostart_folder(environment)})
      if (folder) folders.push_back(*folder);
    // The window libraries make their files in the runtime folder (dconf's among them), and read the
    // display's authority: root's run with the user's (`su` keeps them) would leave root's there.
    if (const auto runtime = platform::runtime_folder(environment)) folders.push_back(*runtime);
    if (const auto authority = environment("XAUTHORITY"); authority && !authority->empty())
      folders.push_back(*authority);
  }
  const auto named = [](uid_t uid) {
    const auto name = platform::user_name(uid);
    return name ? fmt::format("{} (uid {})", *name, uid) : fmt::format("uid {}", uid);
  };
  // A data folder under a folder closed to this user (HOME left at root's home): its owner cannot be
  // looked at, and the claim would only say "Permission denied".
  if (const auto closed = platform::closed_folder_above(data_folder))
    return fmt::format(
        "Vantrel cannot reach its data folder {} as {}: {} belongs to {} and is closed to this user; start "
        "Vantrel with HOME set to {}'s own home (or XDG_DATA_HOME to a folder of theirs).",
        data_folder.string(), named(me), closed->folder.string(), named(closed->uid),
        platform::user_name(me).value_or("this user"));
  for (const auto& folder : folders) {
    const auto owner = platform::owner_of(folder);
    if (!owner || owner->uid == me) continue;
    const std::string owners_name = platform::user_name(owner->uid).value_or("that user");
    std::string to_do = fmt::format("run Vantrel as {}", owners_name);
    if (me == 0)
      to_do += ", not with sudo or su";
    else if (owner->uid == 0)
      // Root's folder in a user's place is what a run under sudo of an earlier build left.
      to_do = fmt::format("give the folder back to {} (chown -R) or run Vantrel as root",
                          platform::user_name(me).value_or("this user"));
    std::error_code unknown;
    const bool file = !std::filesystem::is_directory(owner->folder, unknown);
    return fmt::format("Vantrel does nothing in {} as {}: the {} belongs to {}; {}.", owner->folder.string(),
                       named(me), file ? "file" : "folder", named(owner->uid), to_do);
  }
  return std::nullopt;
}

bool program_makes_data_folder(const std::filesystem::path& data_folder,
                               const platform::Environment& environment) {
  std::error_code ec;
  if (std::filesystem::symlink_status(data_folder, ec).type() == std::filesystem::file_type::not_found)
    return true;
  const auto own = default_data_folder(environment);
  return own && std::filesystem::equivalent(data_folder, *own, ec);
}

int remove_abandoned_writes(const std::filesystem::path& data_folder) {
  // A write killed mid-way leaves its temporary file behind, a token in it perhaps.
  const auto written_whole = [](std::string_view target) {
    return std::ranges::find(kFilesWrittenWhole, target) != kFilesWrittenWhole.end();
  };
  const platform::UniqueFd folder = platform::open_folder(data_folder);
  if (!folder) return 0;
  return platform::remove_abandoned_temporary_files(folder.get(), written_whole) +
         platform::FileCredentialStore::remove_abandoned_writes(folder.get());
}

void tidy_data_folder(const std::filesystem::path& data_folder, bool made_by_program) {
  // The folder holds the session's files and, without a credential store, its secrets. The rights of
  // a folder the user named are the user's to choose.
  if (made_by_program) {
    if (auto narrowed = platform::narrow_to_owner(data_folder); !narrowed)
      log::warn(fmt::format("could not make the data folder owner-only: {}", narrowed.error().message));
  }
  const int removed = remove_abandoned_writes(data_folder);
  if (removed > 0) log::info(fmt::format("removed {} unfinished temporary files from the data folder", removed));
}

std::unique_ptr<AppState> start_shell(App& app, const std::filesystem::path& data_folder,
                                      const platform::Environment& environment, StartLine start_line) {
  const std::string_view identifier = context::built_in_config().identity.identifier;
  // The program folder's name is taken now, before anything (an update) can swap another in.
  const auto program = platform::program_folder();
  if (auto folder = platform::log_folder(environment, identifier)) {
    log::open(*folder, identifier, identifier);
  } else {
    fmt::print(stderr, "applog: no log directory: {}\n", folder.error().message);
  }
  if (start_line == StartLine::written) log_start(program);
  if (program) {
    // A killed update's partial download can be as large as a whole package: it goes now.
    if (const auto removed = updater::remove_update_leftovers(*program); !removed.empty())
      log::info(
          fmt::format("removed what an update left beside the program folder: {}", fmt::join(removed, ", ")));
  }

  tidy_data_folder(data_folder, program_makes_data_folder(data_folder, environment));
  auto state = AppState::load(data_folder);
  app.manage(*state);

  // Without the user's settings the entry stays as it is: the default would take it away.
  if (state->settings_file_unread()) return state;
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
