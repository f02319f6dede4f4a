#pragma once

// One self-contained file for a support request: the program's identity, the machine, what the
// interface chose to add, and the end of the log, masked value by value.

#include <filesystem>
#include <functional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "shell/app.hpp"

namespace vantrel::shell {

// Shows a file selected in the desktop's file manager. The default asks the file manager over the
// session bus; tests put a recorder here.
using FileRevealer = std::function<Result<void>(const std::filesystem::path& file)>;
void set_file_revealer(FileRevealer revealer);

// "diagnostics-YYYY-MM-DDTHH-MM-SSZ.json" for a clock reading.
std::string diagnostics_file_name(int64_t unix_millis);

// A copy of `value` with every string (and every object key) masked as the log masks text, and also
// for long hex runs and secret API keys; every number whose text the masking would change replaced by
// the masked text; and the whole value of a member whose key names a password, secret, token, key,
// credential or authorization replaced by "[redacted]". The result still writes as valid JSON.
Json mask_json(const Json& value);

// Writes the export into the log folder and answers its path.
Result<std::string> export_diagnostics(App& app, Json client);

}  // namespace vantrel::shell
