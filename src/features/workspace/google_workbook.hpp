#pragma once

// A Google Sheets link fetched for import: the whole workbook as XLSX when it can be had (straight from
// Google, then through the platform's Drive export), else one tab as CSV (the Drive export, then
// straight from Google).

#include <optional>
#include <string>

#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::workspace {

struct GoogleWorkbook {
  std::string content;  // XLSX from Google: base64; XLSX from the Drive export: its text; CSV: the text
  std::string format;   // "xlsx" or "csv"
  std::optional<std::string> gid;
};
VANTREL_RECORD(GoogleWorkbook, "GoogleWorkbook", field("content", &R::content), field("format", &R::format),
               field("gid", &R::gid))

// The workbook's bytes straight from Google, or the sentence that says why not.
Result<std::string> download_google_workbook(std::string_view link);

Result<GoogleWorkbook> fetch_google_workbook(shell::App& app, std::string link);

}  // namespace vantrel::features::workspace
