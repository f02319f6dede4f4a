#pragma once

// The two small JSON files of the data folder. settings.json must match its record exactly; one
// that does not is set aside and defaults are used. state.json is read key by key, and anything
// unusable quietly takes its default. A file that is there but cannot be read is neither: it stays as
// it is, and only the run that could not read it goes on with the defaults. Both are written whole,
// indented, through a temporary file renamed over the old one, so a crash never leaves half a file.

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/shell_records.hpp"
#include "shell/app.hpp"
#include "shell/app_state.hpp"
#include "shell/data_folder.hpp"

namespace vantrel::shell {

// A missing file gives the defaults silently; an ill-formed one is logged, set aside and gives the
// defaults. One that is there but could not be read is logged and kept, and the failure is the
// system's text: the caller goes on with the defaults but must not take them for the user's.
Result<records::Settings> load_settings(const std::filesystem::path& data_folder);
// The failure is the system's text.
Result<void> save_settings(const std::filesystem::path& data_folder, const records::Settings& settings);
// Renames settings.json to settings.json.unreadable, replacing an older one; a failure is logged.
void set_aside_settings_file(const std::filesystem::path& data_folder,
                             const std::filesystem::path& settings_path);

// A missing or ill-formed file gives the defaults, and nothing is logged. The failure is the system's
// text when the file is there but could not be read.
Result<StateFile> load_state_file(const std::filesystem::path& data_folder);
// Which account (`email`, `lastIdentity`, `chatdbCursor`, `receiptWatermarks`) a save of state.json
// writes: none where the folder has a session record, which holds it, else the one the file holds (an
// earlier build's), as every save does; or, for a folder that has no session record yet, where
// state.json is still where an earlier build kept it, the one given.
enum class StateAccount { as_the_file_holds, as_given };
// Owner-only: it may hold an e-mail address. Every writer of this build holds a turn on the file from
// its read to its rename, so a save never puts back a value it read before another program's save. The
// failure is the system's text.
Result<void> save_state_file(const std::filesystem::path& data_folder, const StateFile& state,
                             StateAccount account = StateAccount::as_the_file_holds);

// Why a file that could not be read at start (`cause`, the system's text) is not saved over: "it
// could not be read at start (Permission denied), so it is kept as it was".
Failure kept_as_it_was(std::string_view cause);

// The answer of a change that applies for this run but was not saved, e.g. "Your settings apply now
// but could not be saved to settings.json: permission denied."
std::string unsaved_sentence(std::string_view applied, std::string_view file, const Failure& cause);
// The system's text of a failure as it reads inside such a sentence: "permission denied".
std::string failure_clause(const Failure& cause);

// An entry with a non-empty `guid` text and a `posted` text, else nothing.
std::optional<records::ReceiptWatermark> parse_receipt_watermark(const Json& value);

// Registers or removes the program's launch-at-login entry when it differs from `wanted`; a wanted
// entry that starts another executable than the desktop program beside this one is written anew. The
// entry is the one managed in `app` (tests put one in a scratch folder there), else the user's
// autostart entry. The failure is the entry's own text.
Result<void> sync_launch_at_login(App& app, bool wanted);

// A zoom factor as kept: 1.0 when not finite, else limited to 0.5..2.0 and rounded to a multiple
// of 0.05 (halves away from zero).
double normalise_zoom(double factor);

}  // namespace vantrel::shell
