#pragma once

// The shell's "updater" command group as the pages (and the command runner) call it:
// "plugin:updater|check", "download", "install" and "download_and_install". Each runs on the worker
// pool; progress of a download goes to the calling window as "tw:update-progress" events
// ({"downloaded", "total"}).

#include <functional>
#include <string>
#include <string_view>

#include "context/config.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kUpdateProgressEvent = "tw:update-progress";

using GroupAnswer = std::function<void(Result<Json>)>;

// The updater is the one the app manages, if any, else one made for this process on first use
// (the program folder is the running executable's).
// False when the group has no such command; otherwise `answer` is called once, from a worker.
bool answer_updater_command(App& app, const context::AppConfig& config, std::string_view command,
                            std::string window, GroupAnswer answer);

}  // namespace vantrel::shell
