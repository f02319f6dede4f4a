#pragma once

// The windows the interface asks for besides `main`: app and tear-out windows, the assistant
// popup and notification banners, and the window operations the interface performs by label.
// Every command runs on the main thread and answers at once.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/window_host.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kPopupWindow = "ulo-popup";

// Gives the window commands their host: the app's and, for the commands that name only the
// calling window, the process's. Called once at start-up (and by tests), on the thread that runs
// the host's loop.
void bind_window_host(App& app, platform::WindowHost* host);

// "index.html#{fragment}" with white space and leading "#" marks taken off; "index.html" when
// nothing is left.
std::string app_window_url(std::string_view fragment);

// The settings of an app or tear-out window.
platform::WindowSettings build_app_window(std::string_view label, std::string_view hash,
                                          std::string_view title, std::optional<double> width,
                                          std::optional<double> height);

// Applies the process-wide screen-capture switch to one window.
void apply_capture_protection(platform::WindowHost& host, std::string_view label);

// Shows `main` and gives it the focus; failures are ignored. From any thread: elsewhere than on
// the main thread the work is handed to it.
void show_main_window(App& app);

// Destroys every window but `main`; a failure is logged and the next window handled. From any
// thread, as show_main_window.
void close_secondary_windows(App& app);

// Shows a window; its failure's text alone.
Result<void> show_window_or_error(platform::WindowHost& host, std::string_view label);

void register_window_commands(CommandTable& table);

}  // namespace vantrel::shell
