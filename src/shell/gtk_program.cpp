// The desktop program on the GTK host. Kept apart from the rest of the shell: this file and the host
// are the only ones that need GTK and WebKitGTK at link time.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "context/asset_table.hpp"
#include "context/config.hpp"
#include "context/context.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/files.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/relaunch.hpp"
#include "platform/restart_callers.hpp"
#include "shell/log.hpp"
#include "shell/restart.hpp"
#include "shell/run.hpp"
#include "shell/saves_in_flight.hpp"
#include "shell/startup.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::shell {

int run(const Program& program) {
  // Before any thread starts: the claim a program replaced in place handed to this one, and an end
  // signal that came as it was replaced, which ends this one here.
  const auto handed_claim = platform::take_from_environment(platform::kHandedClaimVariable);
  // The callers of the restart that started this program, told once its window is there; an end
  // signal that came with the exec is told them here, before it ends the program.
  auto restart_callers = platform::RestartCallers::handed_over();
  platform::take_end_signals();
  // What the program's name leads to now: an update that puts another program under it later
  // restarts this one.
  note_installed_program();
  // Started with standard error closed, the log would be opened in its place and take every line twice.
  platform::occupy_closed_standard_descriptors();
  // Run as another user than the data folder's owner (root with the user's environment), the program
  // says so and ends before the window libraries, the claim or the log make anything in the user's
  // folders.
  const platform::Environment environment = platform::process_environment();
  if (const auto data_folder = default_data_folder(environment)) {
    if (const auto refused = run_by_another_user(*data_folder, environment)) {
      fmt::print(stderr, "{}\n", *refused);
      return 1;
    }
  }
  // After a restart in place, the old program's web processes are this process's children.
  platform::reap_inherited_children();
  const auto& identity = context::built_in_config().identity;
  const auto& icon = context::default_window_icon();
  auto host = platform::make_gtk_host(platform::ProgramLook{
      .name = identity.main_binary_name,
      .class_name = identity.product_name,
      .icon_rgba = icon.rgba,
      .icon_size = int(context::WindowIcon::width),
  });
  if (!host) {
    fmt::print(stderr, "error while running Vantrel: {}\n", host.error().message);
    return 1;
  }
  {
    // One desktop program per data folder: a second start brings the first one's window to the front
    // and ends; the first one also restarts when the command runner asks it to. None runs unclaimed.
    // The window's data folder is the folder it claimed, reached through the claim wherever it goes.
    std::optional<Desktop> made;
    std::unique_ptr<platform::DesktopClaim> claim;
    DesktopOptions options;
    if (auto data_folder = default_data_folder(environment)) {
      const auto on_request = [&](platform::DesktopRequest request) {
        (*host)->post([&made, request] { answer_desktop_request(made->app(), request); });
      };
      const auto on_removed = [](const std::filesystem::path& folder) {
        log::error(
            fmt::format("the data folder {} was removed while this window ran: nothing it changes is saved "
                        "any more, and no other folder is written in its place",
                        folder.string()));
      };
      // Where other programs reach the window, and why they cannot, goes to the log once it is open.
      const auto on_note = [&](const platform::ClaimNote& note) {
        (*host)->post([note] { note.warning ? log::warn(note.line) : log::info(note.line); });
      };
      // Restarted in place, the program goes on with the folder the old one held, wherever it is now.
      if (handed_claim)
        claim = platform::DesktopClaim::take_handed_over(*handed_claim, *data_folder, on_request, on_removed,
                                                         on_note);
      for (int round = 1; !claim; ++round) {
        auto taken = platform::DesktopClaim::take(*data_folder, on_request, on_removed, on_note);
        if (!taken) {
          fmt::print(stderr, "Vantrel cannot start without claiming its data folder: {}.\n",
                     taken.error().message);
          return 1;
        }
        if (*taken) {
          claim = std::move(*taken);
          break;
        }
        auto asked = platform::ask_running_desktop(*data_folder, platform::DesktopRequest::show);
        if (!asked) {
          fmt::print(stderr, "{}\n", asked.error().message);
          return 1;
        }
        if (*asked) {
          fmt::print(stderr, "Vantrel is already running.\n");
          return 0;
        }
        // None held the folder any more when asked: what held it was another start that gave up, or a
        // program that only looked. The claim is tried again, a moment later; a folder that stays
        // locked with no program behind it is not taken for a running window.
        if (round == 5) {
          fmt::print(stderr,
                     "Vantrel cannot start without claiming its data folder: {}: it stays locked, and no "
                     "Vantrel on it answers.\n",
                     data_folder->string());
          return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      options.data_folder = claim->folder();
      hand_over_at_restart(*claim);
    }
    Desktop& desktop = made.emplace(**host, std::move(options));
    // The close begins when `main` goes, or when the program is told to end: from then on a start
    // gets a window of its own once this process has let the folder go, at its very end, and a
    // restart not yet at its exec is not made.
    const auto stop_answering = [&claim] {
      platform::note_closing();
      if (claim) claim->stop_answering();
    };
    desktop.on_window_gone([&stop_answering](std::string_view label) {
      if (label == kMainWindow) stop_answering();
    });
    if (program.register_commands) program.register_commands(desktop.commands());
    desktop.assemble();
    if (program.attach_services) program.attach_services(desktop);
    auto context =
        build_context_on_own_thread([] { return context::generate_context(context::embedded_assets()); });
    if (!context) {
      fmt::print(stderr, "{}\n", context.error().message);
      return 101;
    }
    if (auto started = desktop.start(std::move(*context)); !started) {
      fmt::print(stderr, "{}\n", started.error().message);
      restart_callers.not_restarted(started.error().message);
      return 1;
    }
    restart_callers.came_up();
    // An update run from another data folder's program swaps this program's folder too.
    auto update_watch = restart_after_updates(desktop.app());
    if (!update_watch)
      log::warn(fmt::format("an update run on another data folder will not restart this window: {}",
                            update_watch.error().message));
    // The X server gone (the session logged out) takes every window at once: the program ends there,
    // once the session's tokens being saved are kept, within the same bound as a close. The end signal
    // a logout sends with it is let pass; a second one ends the program at once.
    // Every end that runs code takes the claim's marker off last, right before the folder's locks go
    // with the process.
    const auto end_claim = [&claim] {
      if (claim) claim->ending();
    };
    platform::on_display_lost([&stop_answering, &end_claim] {
      stop_answering();
      log::warn("the connection to the display was lost: the windows are gone and the program ends");
      wait_for_saves_before_the_end("the display is gone");
      log::flush();
      std::fflush(nullptr);
      end_claim();
      std::_Exit(1);
    });
    // Told to end (the session ends, `kill`, Ctrl-C in a terminal), the program ends as when the user
    // closes its windows: `main` goes first and takes the others along, and the loop ends with the last.
    platform::on_end_signals([&window_host = **host, &stop_answering](int signal) {
      stop_answering();
      log::info(fmt::format("SIG{} received: the windows close and the program ends", sigabbrev_np(signal)));
      if (window_host.window_labels().empty()) {
        window_host.quit();
        return;
      }
      if (window_host.has_window(kMainWindow)) (void)window_host.destroy(kMainWindow);
      for (const auto& label : window_host.window_labels()) (void)window_host.destroy(label);
    });
    (*host)->run();
    stop_answering();
    // The last window is gone and the program ends here. A renewal of the session's tokens under way
    // is waited for, within a bound, as the platform may have retired the token it replaces (one kept
    // nowhere is then ended at the platform, rather than left good there); an end signal from now on (or one that came as the loop ended) ends the program at once. Other
    // background work (a stream, the sweeper) ends with the process rather than being waited for,
    // and nothing is written on the way out but the pages' lines already handed to the log.
    if (!platform::end_at_once_on_end_signals()) wait_for_saves_before_the_end("closing");
    log::flush();
    std::fflush(nullptr);
    end_claim();
    std::_Exit(0);
  }
}

}  // namespace vantrel::shell
