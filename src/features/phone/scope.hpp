#pragma once

// Who may use the native phone, and for whom it runs. The gate admits only the application's own
// main window (and, for voicemail, the detached keypad); the scope is the owner key of the session.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/window_host.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"
#include "shell/invocation.hpp"

namespace vantrel::features::phone {

inline constexpr std::string_view kWorkspaceChanged = "The signed-in workspace changed.";

// True on one of the two origins the shell serves its own pages under, with no user, password or
// port (a written :80 on http is no port).
bool is_app_page_url(std::string_view url);
bool is_main_app_window(std::string_view label, std::string_view url);

Result<std::string> phone_scope(const shell::SessionFields& session);
Result<std::string> current_phone_scope(shell::App& app);

// Runs `call` with the windows on the main thread and waits for its answer; never from the main
// thread itself.
template <class T>
Result<T> on_main_thread(shell::App& app, std::function<Result<T>(platform::WindowHost&)> call) {
  platform::WindowHost* host = app.host();
  if (host == nullptr) return fail("no windows in this run");
  auto answer = std::make_shared<std::promise<Result<T>>>();
  auto future = answer->get_future();
  host->post([host, answer, call = std::move(call)] { answer->set_value(call(*host)); });
  return future.get();
}

// The address the window shows now, read on the main thread.
Result<std::string> window_url(shell::App& app, std::string_view label);

Result<void> native_calling_available(shell::App& app, std::string_view label, bool keypad_counts_as_main);
Result<std::string> phone_caller_scope(shell::App& app, std::string_view label);

// The scope again after a request: its refusal, or the changed-workspace sentence.
Result<void> recheck_scope(shell::App& app, std::string_view kept);

}  // namespace vantrel::features::phone
