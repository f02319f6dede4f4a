#pragma once

// What every host (the desktop window and the headless invoker) does before the first command:
// open the log, build and register the session state, and bring launch at login in line with the
// settings. The session's own start-up (its credential store, its hooks) follows in the backend.

#include <filesystem>
#include <memory>

#include "core/result.hpp"
#include "platform/folders.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"

namespace vantrel::shell {

// The data folder for the built-in application identifier.
Result<std::filesystem::path> default_data_folder(const platform::Environment& environment);

// Deletes the temporary files that writes killed mid-way left in the data folder and in the credential
// files kept under it; a write still under way keeps its file. Answers how many were deleted.
int remove_abandoned_writes(const std::filesystem::path& data_folder);

// Narrows an existing data folder to owner-only and deletes what killed writes left in it (as
// remove_abandoned_writes). Problems are logged.
void tidy_data_folder(const std::filesystem::path& data_folder);

// Opens the log in the environment's log folder, loads the state from `data_folder` and registers
// it with `app` (the caller keeps the returned state alive as long as `app`). The log opens first,
// so a settings file set aside at start-up is recorded in it; the data folder is tidied before it is
// read, and what a killed update left beside the program folder is removed.
std::unique_ptr<AppState> start_shell(App& app, const std::filesystem::path& data_folder,
                                      const platform::Environment& environment);

}  // namespace vantrel::shell
