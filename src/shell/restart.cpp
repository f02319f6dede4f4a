#include "shell/restart.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "context/config.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/relaunch.hpp"
#include "platform/start_check.hpp"
#include "platform/unique_fd.hpp"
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
std::atomic<platform::DesktopClaim*> claim_to_hand_over{nullptr};

constexpr std::string_view kNotRestarted = "Could not restart Vantrel: ";

Failure not_restarted(std::string_view reason) {
  return Failure{fmt::format("{}{}", kNotRestarted, reason)};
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

// How long a restart waits for the windows' thread to come to what it posted. The bound only keeps a
// windows' thread that hangs from holding up the restart for good; a busy machine can keep a working
// one from its events for seconds, and a close it had not come to would be lost at the exec.
constexpr auto kWindowsBound = std::chrono::seconds(20);

// Lets the windows' thread handle, within the bound, what the window system had delivered by now: a
// close of the main window made as the start check ended is then noted (told_to_end) before anything
// is stopped, though that thread had not come to it yet.
void let_the_windows_catch_up(App& app) {
  platform::WindowHost* host = app.host();
  if (host == nullptr) return;
  auto caught_up = std::make_shared<std::promise<void>>();
  auto done = caught_up->get_future();
  host->post_after_events([caught_up] { caught_up->set_value(); });
  (void)done.wait_for(kWindowsBound);
}

// The last look for a close before the exec: the windows' thread makes a round trip to the window
// system, handles every event it had sent by then (a close of the main window is noted as told_to_end),
// and is then held still until this object goes, so that no close can be handled between the look and
// the exec, where the exec would lose it. A windows' thread that does not come to the look within the
// bound is not waited for.
class LastLook {
 public:
  explicit LastLook(App& app) {
    platform::WindowHost* host = app.host();
    if (host == nullptr) return;
    auto looked = std::make_shared<std::promise<void>>();
    auto done = looked->get_future();
    host->post_after_round_trip([looked, released = released_.get_future().share()] {
      looked->set_value();
      released.wait();
    });
    (void)done.wait_for(kWindowsBound);
  }
  ~LastLook() { released_.set_value(); }
  LastLook(const LastLook&) = delete;
  LastLook& operator=(const LastLook&) = delete;

 private:
  std::promise<void> released_;
};

// The program's file as its name led to when the restart looked, held open so that no other file can
// take its identity while the restart runs: what was checked is started only while the name still
// leads to it.
struct ProgramFile {
  platform::NamedProgram named;
  platform::UniqueFd held;

  static Result<ProgramFile> open(const std::filesystem::path& path) {
    platform::UniqueFd held(::open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat file {};
    if (!held || ::fstat(held.get(), &file) != 0) return fail(platform::system_error_text(errno));
    return ProgramFile{platform::NamedProgram{path, file.st_dev, file.st_ino}, std::move(held)};
  }

  bool still_named() const {
    const auto now = platform::NamedProgram::note(named.path);
    return now && now->same_file(named);
  }
};

// Opens the program and runs its start check until the name still leads, after the check, to the
// file that was opened before it: a program swapped in under the name during a check is checked in
// its turn. The file, or why it cannot be started.
Result<ProgramFile> check_program(const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments, StartChecked checked) {
  constexpr int kRounds = 3;
  for (int round = 1;; ++round) {
    auto file = ProgramFile::open(program);
    if (!file) return std::unexpected(file.error());
    // The update checked the program it has just swapped in, and holds its lock until the restart is made.
    if (checked == StartChecked::by_the_update) return file;
    if (auto startable = platform::check_program_starts(program, arguments, platform::kStartCheckBound);
        !startable)
      return std::unexpected(startable.error());
    if (file->still_named()) return file;
    if (round == kRounds) return fail("it was replaced during each of its start checks");
    log::info(
        fmt::format("{} was replaced during its start check: the new one is checked", program.string()));
  }
}

void restart_in_background(App& app) {
  app.pool().submit([&app] {
    if (auto restarted = restart_program(app); !restarted) log::error(restarted.error().message);
  });
}

// Set when the update watch found another program under the name while a restart in place was under
// way: that restart looked at the name before, so another one follows it unless it replaced this
// program.
std::atomic<bool> update_restart_waiting{false};

// A restart in place under way in this process, from the moment it begins until it was made or given
// up: when given up, another may begin, and one the update watch asked for meanwhile begins then.
class RestartUnderWay {
 public:
  explicit RestartUnderWay(App& app) : app_(app) {}
  // False when one is under way already.
  bool begin() {
    if (restarting_in_place.exchange(true)) return false;
    begun_ = true;
    // This one looks at the name as it is now.
    update_restart_waiting = false;
    return true;
  }
  ~RestartUnderWay() {
    if (!begun_) return;
    restarting_in_place = false;
    if (update_restart_waiting.exchange(false) && !platform::told_to_end()) restart_in_background(app_);
  }
  RestartUnderWay(const RestartUnderWay&) = delete;
  RestartUnderWay& operator=(const RestartUnderWay&) = delete;

 private:
  App& app_;
  bool begun_ = false;
};

}  // namespace

void set_relaunch(Relaunch how) {
  relaunch.store(how);
}

namespace {

Result<void> restart(App& app, StartChecked checked) {
  const auto found = installed_program();
  if (!found) return std::unexpected(not_restarted(found.error().message));
  const auto& program = *found;
  if (::access(program.c_str(), X_OK) != 0)
    return std::unexpected(not_restarted(fmt::format("{} cannot be run.", program.string())));
  const Relaunch how = relaunch.load();
  // The runner's lines share the log with the window's: they say whose they are.
  const std::string restarting =
      how == Relaunch::in_place ? "restarting" : "the command runner restarts the desktop program";
  std::vector<std::string> arguments;
  RestartUnderWay under_way(app);
  if (how == Relaunch::in_place) {
    auto own = platform::own_arguments();
    if (!own) return std::unexpected(not_restarted(own.error().message));
    arguments = std::move(*own);
    if (!under_way.begin()) return {};
    // No restart begins once the program is closing, or on a claim the new program could not keep.
    if (auto why = why_not_in_place()) return std::unexpected(not_restarted(*why));
  }
  // Nothing is stopped for a program that cannot start (no program at all, a script without its
  // interpreter): this one goes on as it was, and a later update can restart it.
  const auto file = check_program(program, arguments, checked);
  if (!file)
    return std::unexpected(
        not_restarted(fmt::format("{} cannot be run: {}.", program.string(), file.error().message)));

  log::info(fmt::format("{}: {}", restarting, program.string()));
  // The session's tokens being renewed are kept before anything is stopped: the platform may already
  // have retired the token the new program would otherwise find and send at its start. None begins
  // after, until the exec or the restart is given up.
  std::optional<SavesHeldBack> held_back;
  if (how == Relaunch::in_place) {
    held_back.emplace();
    wait_for_saves_before("restarting");
  }
  // Told to end, or closed, during the check or as it ended: the program ends, and nothing is started
  // in its place.
  if (how == Relaunch::in_place) let_the_windows_catch_up(app);
  if (platform::told_to_end()) return std::unexpected(not_restarted("Vantrel was told to end"));

  auto* state = app.try_state<AppState>();
  if (how == Relaunch::beside && state != nullptr) {
    // One desktop program per data folder: a running one restarts itself, from the program folder as
    // it is named now. It is asked before the runner saves anything, which would make a removed
    // folder again at its path.
    auto asked = platform::ask_running_desktop(state->data_folder(), platform::DesktopRequest::restart);
    if (!asked) return std::unexpected(not_restarted(asked.error().message));
    if (*asked) return {};
  }
  if (state != nullptr) {
    // A failed save is logged by the save itself; the restart goes on, as the window's close would.
    (void)save_app_state(state->lock());
  }
  const auto start_phone_again = pause_phone(app);
  stop_engine();
  log::info(how == Relaunch::in_place
                ? "restarting: state saved, engines stopped, log closed"
                : fmt::format("{}: its state saved, its engines stopped, its log closed", restarting));
  log::close();

  if (how == Relaunch::beside) {
    if (!file->still_named())
      return std::unexpected(
          not_restarted(fmt::format("{} was replaced after its start check.", program.string())));
    auto started = platform::start_detached(program, arguments);
    if (!started) return std::unexpected(not_restarted(started.error().message));
    return {};
  }
  auto* claim = claim_to_hand_over.load();
  std::optional<std::string> not_made;
  std::optional<Failure> failed;
  {
    const LastLook look(app);
    // The folder may have been removed while the engines stopped: no new program is started on it. Nor
    // is a program that took the checked one's name since its check.
    if (auto why = claim != nullptr ? claim->why_not_handed_over() : std::nullopt)
      not_made = *why;
    else if (!file->still_named())
      not_made = fmt::format("{} was replaced after its start check", program.string());
    else {
      // The callers waiting to hear how the restart went go to the new program, which tells them.
      auto handover = claim != nullptr ? claim->handover() : platform::Handover{};
      auto callers = claim != nullptr ? claim->take_restart_callers() : platform::RestartCallers{};
      callers.hand_over(handover);
      failed = platform::replace_process(program, arguments, handover);
      if (claim != nullptr) claim->give_back_restart_callers(std::move(callers));
    }
  }
  // Not made: the program closes (a close found at the last look, or an end signal), or goes on with
  // what it stopped, and the next request or update may restart it.
  log::reopen();
  if (!not_made && platform::told_to_end()) {
    log::info("restarting: not made, as Vantrel was told to end");
    return std::unexpected(not_restarted("Vantrel was told to end"));
  }
  if (start_phone_again) start_phone_again();
  if (not_made) {
    log::warn(fmt::format("restarting: not made, as {}: Vantrel goes on, its log and its phone as they were",
                          *not_made));
    return std::unexpected(not_restarted(*not_made + "."));
  }
  log::warn(fmt::format(
      "restarting: {} could not be started ({}): Vantrel goes on, its log and its phone as they were",
      program.string(), failed->message));
  return std::unexpected(not_restarted(failed->message));
}

}  // namespace

Result<void> restart_program(App& app, StartChecked checked) {
  auto restarted = restart(app, checked);
  if (restarted) return restarted;
  // Callers of a restart that was not made hear why; those of one still under way wait for it.
  if (auto* claim = claim_to_hand_over.load()) {
    std::string_view why = restarted.error().message;
    if (why.starts_with(kNotRestarted)) why.remove_prefix(kNotRestarted.size());
    claim->tell_restart_callers_not_made(why);
  } else if (relaunch.load() == Relaunch::beside) {
    // The runner's lines share the log with the window's.
    log::error(fmt::format("the command runner restarts the desktop program: {}", restarted.error().message));
  }
  return restarted;
}

void hand_over_at_restart(platform::DesktopClaim& claim) {
  claim_to_hand_over.store(&claim);
}

void answer_desktop_request(App& app, platform::DesktopRequest request) {
  platform::WindowHost* host = app.host();
  if (request == platform::DesktopRequest::show) {
    if (host == nullptr) return;
    // A window that says its page stopped comes back to a page that answers.
    (void)host->retry_stopped_page(kMainWindow);
    (void)host->show(kMainWindow);
    (void)host->focus(kMainWindow);
    return;
  }
  if (request == platform::DesktopRequest::signed_out) {
    log::info("the session was ended by another program on this data folder: this window ends it too");
    session_ended_elsewhere(app);
    return;
  }
  if (request == platform::DesktopRequest::signed_in) {
    log::info("a session was begun by another program on this data folder: this window takes it up");
    session_begun_elsewhere(app);
    return;
  }
  restart_in_background(app);
}

namespace {

void tell_the_window(App& app, platform::DesktopRequest request, std::string_view untold) {
  if (relaunch.load() != Relaunch::beside) return;
  auto* state = app.try_state<AppState>();
  if (state == nullptr) return;
  // The window's claim answers on a thread of its own at once, whatever its windows' thread is doing.
  const auto told = platform::ask_running_desktop(state->data_folder(), request);
  if (!told) log::warn(fmt::format("{}: {}", untold, told.error().message));
}

}  // namespace

void tell_the_window_of_the_sign_out(App& app) {
  tell_the_window(app, platform::DesktopRequest::signed_out,
                  "sign-out: the window on this data folder could not be told, and shows the session until "
                  "it closes");
}

void tell_the_window_of_the_sign_in(App& app) {
  tell_the_window(app, platform::DesktopRequest::signed_in,
                  "sign-in: the window on this data folder could not be told, and shows the session it held "
                  "until it closes");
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
        update_restart_waiting = true;
        restart_in_background(app);
      },
      [](const std::string& problem) { log::warn(fmt::format("the update lock {}", problem)); });
}

}  // namespace vantrel::shell
