#include "shell/restart.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "context/config.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/folders.hpp"
#include "platform/relaunch.hpp"
#include "platform/start_check.hpp"
#include "shell/app_state.hpp"
#include "shell/log.hpp"
#include "shell/run.hpp"
#include "shell/saves_in_flight.hpp"
#include "shell/updater.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::shell {

namespace {

std::atomic<Relaunch> relaunch{Relaunch::in_place};
// Set from the moment a restart in place begins to end this program: the page, another program on
// the data folder and the program folder's replacement may all ask at once, and one restart serves
// them all.
std::atomic<bool> restarting_in_place{false};
// The claim of the data folder that a restart in place hands to the new program; none before it is taken.
std::atomic<const platform::DesktopClaim*> claim_to_hand_over{nullptr};

Failure not_restarted(std::string_view reason) {
  return Failure{fmt::format("Could not restart Vantrel: {}", reason)};
}

// The desktop program in the program folder, by the folder's name at start-up.
Result<std::filesystem::path> installed_program() {
  const auto folder = platform::program_folder();
  if (!folder) return std::unexpected(folder.error());
  return *folder / std::string(context::built_in_config().identity.main_binary_name);
}

// The desktop program's name and the file it led to when this process started: what the update watch
// compares the name with. Taken at the first call.
const Result<platform::NamedProgram>& program_at_start() {
  static const Result<platform::NamedProgram> noted = []() -> Result<platform::NamedProgram> {
    auto program = installed_program();
    if (!program) return std::unexpected(program.error());
    return platform::NamedProgram::note(*program);
  }();
  return noted;
}

// Why a restart in place cannot begin now; nothing when it can. A program that is closing ends, and a
// claim that cannot go to the new program leaves this one as it is.
std::optional<std::string> why_not_in_place() {
  if (platform::told_to_end()) return "Vantrel is closing.";
  if (const auto* claim = claim_to_hand_over.load())
    if (auto why = claim->why_not_handed_over()) return *why + ".";
  return std::nullopt;
}

// Lets the windows' thread handle, within a bound, what the window system had delivered by now: a
// close of the main window made as the start check ended is then noted (told_to_end) before anything
// is stopped, though that thread had not come to it yet. The bound only keeps a windows' thread that
// hangs from holding up the restart for good; a busy machine can keep a working one from its events
// for seconds, and a close it had not come to would be lost at the exec.
void let_the_windows_catch_up(App& app) {
  constexpr auto kBound = std::chrono::seconds(20);
  platform::WindowHost* host = app.host();
  if (host == nullptr) return;
  auto caught_up = std::make_shared<std::promise<void>>();
  auto done = caught_up->get_future();
  host->post_after_events([caught_up] { caught_up->set_value(); });
  (void)done.wait_for(kBound);
}

// The session's tokens being renewed are kept before anything is stopped: the platform may already
// have retired the token the new program would otherwise find and send at its start.
void keep_saves_in_flight_before_restarting() {
  wait_for_saves_before("restarting");
}

void restart_in_background(App& app) {
  app.pool().submit([&app] {
    if (auto restarted = restart_program(app); !restarted) log::error(restarted.error().message);
  });
}

}  // namespace

void set_relaunch(Relaunch how) {
  relaunch.store(how);
}

Result<void> restart_program(App& app, StartChecked checked) {
  const auto found = installed_program();
  if (!found) return std::unexpected(not_restarted(found.error().message));
  const auto& program = *found;
  if (::access(program.c_str(), X_OK) != 0)
    return std::unexpected(not_restarted(fmt::format("{} cannot be run.", program.string())));
  const Relaunch how = relaunch.load();
  std::vector<std::string> arguments;
  if (how == Relaunch::in_place) {
    auto own = platform::own_arguments();
    if (!own) return std::unexpected(not_restarted(own.error().message));
    arguments = std::move(*own);
    if (restarting_in_place.exchange(true)) return {};
    // No restart begins once the program is closing, or on a claim the new program could not keep.
    if (auto why = why_not_in_place()) {
      restarting_in_place = false;
      return std::unexpected(not_restarted(*why));
    }
  }
  // Nothing is stopped for a program that cannot start (no program at all, a script without its
  // interpreter): this one goes on as it was, and a later update can restart it.
  if (auto startable = checked == StartChecked::by_the_update
                           ? Result<void>{}
                           : platform::check_program_starts(program, arguments, platform::kStartCheckBound);
      !startable) {
    if (how == Relaunch::in_place) restarting_in_place = false;
    return std::unexpected(
        not_restarted(fmt::format("{} cannot be run: {}.", program.string(), startable.error().message)));
  }

  log::info(fmt::format("restarting: {}", program.string()));
  if (how == Relaunch::in_place) keep_saves_in_flight_before_restarting();
  // Told to end, or closed, during the check or as it ended: the program ends, and nothing is started
  // in its place.
  if (how == Relaunch::in_place) let_the_windows_catch_up(app);
  if (platform::told_to_end()) {
    if (how == Relaunch::in_place) restarting_in_place = false;
    return std::unexpected(not_restarted("Vantrel was told to end"));
  }

  auto* state = app.try_state<AppState>();
  if (state != nullptr) {
    // A failed save is logged by the save itself; the restart goes on, as the window's close would.
    (void)save_app_state(state->lock());
  }
  const auto start_phone_again = pause_phone(app);
  stop_engine();
  log::info("restarting: state saved, engines stopped, log closed");
  log::close();

  if (how == Relaunch::beside) {
    // One desktop program per data folder: a running one restarts itself, from the program folder as
    // it is named now.
    if (state != nullptr) {
      auto asked = platform::ask_running_desktop(state->data_folder(), platform::DesktopRequest::restart);
      if (!asked) return std::unexpected(not_restarted(asked.error().message));
      if (*asked) return {};
    }
    auto started = platform::start_detached(program, arguments);
    if (!started) return std::unexpected(not_restarted(started.error().message));
    return {};
  }
  const auto* claim = claim_to_hand_over.load();
  // The folder may have been removed while the engines stopped: no new program is started on it.
  const std::optional<std::string> not_handed = claim != nullptr ? claim->why_not_handed_over() : std::nullopt;
  const Failure failed =
      not_handed ? Failure{*not_handed + "."}
                 : platform::replace_process(program, arguments,
                                             claim != nullptr ? claim->handover() : platform::Handover{});
  // The program changed again since the check, or the system refused the exec for another reason:
  // this one goes on with what it stopped, and the next request or update may restart it.
  log::reopen();
  if (start_phone_again) start_phone_again();
  if (not_handed)
    log::warn(fmt::format("restarting: not made, as {}: Vantrel goes on, its log and its phone as they were",
                          *not_handed));
  else if (platform::told_to_end())
    log::info("restarting: not made, as Vantrel was told to end");
  else
    log::warn(fmt::format(
        "restarting: {} could not be started ({}): Vantrel goes on, its log and its phone as they were",
        program.string(), failed.message));
  restarting_in_place = false;
  return std::unexpected(not_restarted(failed.message));
}

void hand_over_at_restart(const platform::DesktopClaim& claim) {
  claim_to_hand_over.store(&claim);
}

void answer_desktop_request(App& app, platform::DesktopRequest request) {
  platform::WindowHost* host = app.host();
  if (request == platform::DesktopRequest::show) {
    if (host == nullptr) return;
    (void)host->show(kMainWindow);
    (void)host->focus(kMainWindow);
    return;
  }
  restart_in_background(app);
}

void note_installed_program() {
  (void)program_at_start();
}

Result<std::unique_ptr<platform::ProgramFolderWatch>> restart_after_updates(App& app) {
  const auto& started = program_at_start();
  if (!started) return std::unexpected(started.error());
  return platform::ProgramFolderWatch::start(
      *started, updater::update_lock_path(started->path.parent_path()),
      [&app] {
        log::info("the program folder now holds another program: restarting into it");
        restart_in_background(app);
      },
      [](const std::string& problem) { log::warn(fmt::format("the update lock {}", problem)); });
}

}  // namespace vantrel::shell
