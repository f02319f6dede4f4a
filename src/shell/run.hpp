#pragma once

// The desktop program's start-up, run and shutdown. `run` assembles the shell around a window
// host, builds the application context on a thread of its own, creates `main`, runs the set-up
// step and then the host's event loop until the last window is gone.
//
// The shell sits below the feature areas, so what they add to start-up comes in through hooks:
// the command table is filled by the caller, and a feature's services (the e-mail preview store,
// its scheme, its sweeper) attach to the Desktop before it starts.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.hpp"
#include "core/result.hpp"
#include "platform/folders.hpp"
#include "platform/window_host.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"
#include "shell/bridge.hpp"
#include "shell/command_table.hpp"

namespace vantrel::shell {

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Fails with
// "unable to create thread with 8MiB stack: {reason}" when the thread cannot start, and with
// kContextPanicked when the build fails with an internal fault.
inline constexpr std::string_view kContextPanicked =
    "the generated application context panicked during its creation";
inline constexpr size_t kContextStackBytes = 8 * 1024 * 1024;
Result<context::ApplicationContext> build_context_on_own_thread(
    std::function<context::ApplicationContext()> build, size_t stack_bytes = kContextStackBytes);

// The settings `main` is created with, from the configuration: its page on the application's own
// origin, its size and its looks.
platform::WindowSettings main_window_settings(const context::MainWindowConfig& config);

// For a run without a display (the headless runner): creates `main` from the built-in configuration
// as the desktop does, with the current screen-capture protection, and binds `host` as the app's
// windows, so that a command reading its calling window finds what it finds on the desktop. Call on
// the thread that runs the host's loop; bind_window_host(app, nullptr) undoes the binding.
Result<void> open_main_window(App& app, platform::WindowHost& host);

// Stops the phone when `main` goes; the phone area sets it. Unset, nothing runs.
void set_stop_phone_hook(std::function<void()> hook);
// Runs that hook: the desktop calls it when the main window is destroyed.
void run_stop_phone_hook();

// Stops the phone for a restart in place and gives what starts it again, should the program meant
// to take this one's place not start after all; the phone area sets it. Called on a worker thread.
using PausePhoneHook = std::function<std::function<void()>(App&)>;
void set_pause_phone_hook(PausePhoneHook hook);
// Runs that hook, or else the stop hook alone, which leaves nothing to start again (an empty
// function).
std::function<void()> pause_phone(App& app);

struct DesktopOptions {
  platform::Environment environment = platform::process_environment();
  // Where settings.json and state.json live; the user's data folder when absent.
  std::optional<std::filesystem::path> data_folder;
};

class Desktop {
 public:
  using WindowGone = std::function<void(std::string_view label)>;
  using SetupTask = std::function<void(App&)>;

  explicit Desktop(platform::WindowHost& host, DesktopOptions options = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  App& app() { return app_; }
  platform::WindowHost& host() { return host_; }
  // Filled before start(); only read afterwards.
  CommandTable& commands() { return table_; }

  // Called for every destroyed window, before `main`'s going takes the other windows along.
  void on_window_gone(WindowGone hook);
  // Background work that the set-up step starts (the preview sweeper, the session restore).
  void add_setup_task(SetupTask task);

  // The address of the page a window showed at its latest command call.
  std::optional<std::string> page_of(std::string_view label) const;

  // Installs the window-event listener. Call once, before start().
  void assemble();
  // Takes the context, installs the command bridge and the application's origin, creates the
  // windows of the configuration and runs the set-up step. Fails with the set-up step's text.
  Result<void> start(context::ApplicationContext context);

  Bridge* bridge() { return bridge_.get(); }

 private:
  Result<void> setup_app();
  void on_window_event(const platform::WindowEvent& event);

  platform::WindowHost& host_;
  DesktopOptions options_;
  App app_;
  CommandTable table_;
  std::optional<context::ApplicationContext> context_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<AppState> state_;
  std::vector<WindowGone> window_gone_;
  std::vector<SetupTask> setup_tasks_;
  std::optional<platform::ListenerId> listener_;
};

struct Program {
  std::function<void(CommandTable&)> register_commands;
  std::function<void(Desktop&)> attach_services;
};

// The program: the GTK host, the context thread, start-up and the event loop. The process ends
// when the last window has closed; a fault before the loop runs is returned as the exit status
// (101 for an internal fault) after its line on standard error.
int run(const Program& program);

}  // namespace vantrel::shell
