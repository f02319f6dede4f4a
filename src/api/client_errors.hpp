#pragma once

// Client error reports: errors the interface reports through `report_client_error`, and the native
// side's own programming faults through the panic hook. Each report is one attempt over the normal
// authorised request path; one that cannot be delivered is logged and dropped.

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "records/engine.hpp"
#include "records/shell_records.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace vantrel::api {

using records::ClientErrorReport;

// The machine's description (platform::machine_description), then ", " and the given text trimmed
// when anything is left of it.
std::string report_platform_text(std::string_view text);

// The command: sends the report (its platform rebuilt on this side) and answers nothing, whatever
// becomes of it.
void report_client_error(shell::App& app, ClientErrorReport report);

// Installs the hook once per process (a second call changes nothing): from then on an unhandled fault
// on any thread is logged and reported as a "crash" before the program ends as it would have.
void install_panic_hook(shell::App& app);
// What the hook does for one fault: the ERROR line "panic: {message} at {file}:{line}" and a crash
// report sent in the background. A fault raised while a report is being built or sent on the same
// thread is logged only, so the hook never recurses. Usable directly for faults caught at a boundary.
void report_panic(std::string_view message, std::source_location where = std::source_location::current());

namespace testing {
// Puts the previous terminate handler back and forgets the application, so a test's App can go.
void reset_panic_hook();
}  // namespace testing

}  // namespace vantrel::api
