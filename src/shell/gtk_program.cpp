// The desktop program on the GTK host. Kept apart from the rest of the shell: this file and the host
// are the only ones that need GTK and WebKitGTK at link time.
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "context/asset_table.hpp"
#include "context/config.hpp"
#include "context/context.hpp"
#include "platform/desktop_claim.hpp"
#include "platform/files.hpp"
#include "platform/linux/gtk_host.hpp"
#include "platform/relaunch.hpp"
#include "shell/log.hpp"
#include "shell/restart.hpp"
#include "shell/run.hpp"
#include "shell/startup.hpp"
#include "shell/window_commands.hpp"

namespace vantrel::shell {

int run(const Program& program) {
  // What the program's name leads to now: an update that puts another program under it later
  // restarts this one.
  note_installed_program();
  // Started with standard error closed, the log would be opened in its place and take every line twice.
  platform::occupy_closed_standard_descriptors();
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
    Desktop desktop(**host);
    // One desktop program per data folder: a second start brings the first one's window to the front
    // and ends; the first one also restarts when the command runner asks it to. None runs unclaimed.
    std::unique_ptr<platform::DesktopClaim> claim;
    if (auto data_folder = default_data_folder(platform::process_environment())) {
      auto taken = platform::DesktopClaim::take(
          *data_folder,
          [&](platform::DesktopRequest request) {
            (*host)->post([&desktop, request] { answer_desktop_request(desktop.app(), request); });
          },
          [folder = *data_folder](const Result<void>& claimed_again) {
            if (claimed_again) {
              log::warn(fmt::format("the data folder {} was moved or removed: this window claimed its path again",
                                    folder.string()));
              return;
            }
            // Another program may write the folder at that path by now: this one ends here, and what
            // it has not saved is not saved there.
            log::error(fmt::format("{} This window ends without saving.", claimed_again.error().message));
            log::close();
            std::fflush(nullptr);
            std::_Exit(1);
          });
      if (taken && !*taken) {
        auto asked = platform::ask_running_desktop(*data_folder, platform::DesktopRequest::show);
        fmt::print(stderr, "{}\n", asked ? "Vantrel is already running." : asked.error().message);
        return asked ? 0 : 1;
      }
      if (!taken) {
        fmt::print(stderr, "Vantrel cannot start without claiming its data folder: {}.\n", taken.error().message);
        return 1;
      }
      claim = std::move(*taken);
    }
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
      return 1;
    }
    if (claim && !claim->unreachable_because().empty())
      log::warn(fmt::format("other starts on this data folder cannot reach this window: {}",
                            claim->unreachable_because()));
    // An update run from another data folder's program swaps this program's folder too.
    auto update_watch = restart_after_updates(desktop.app());
    if (!update_watch)
      log::warn(fmt::format("an update run on another data folder will not restart this window: {}",
                            update_watch.error().message));
    // Told to end (the session ends, `kill`, Ctrl-C in a terminal), the program ends as when the user
    // closes its windows: `main` goes first and takes the others along, and the loop ends with the last.
    platform::on_end_signals([&window_host = **host](int signal) {
      log::info(fmt::format("SIG{} received: the windows close and the program ends", sigabbrev_np(signal)));
      if (window_host.window_labels().empty()) {
        window_host.quit();
        return;
      }
      if (window_host.has_window(kMainWindow)) (void)window_host.destroy(kMainWindow);
      for (const auto& label : window_host.window_labels()) (void)window_host.destroy(label);
    });
    (*host)->run();
    // The last window is gone and the program ends here. Background work (a stream, the sweeper,
    // a restore in flight) ends with the process rather than being waited for, and nothing is
    // written on the way out but the pages' lines already handed to the log.
    log::flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace vantrel::shell
