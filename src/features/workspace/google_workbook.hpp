#pragma once

// A Google Sheets link fetched for import: the whole workbook as XLSX when it can be had (straight from
// Google, then through the platform's Drive export), else one tab as CSV (the Drive export, then
// straight from Google).

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "records/engine.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::workspace {

// A workbook's content as the answer carries it: bytes to be written as base64, straight into the
// answer's text with no base64 copy of their own; or text, written as it is.
struct WorkbookContent {
  std::string data;
  bool base64 = false;
};
std::string vantrel_expected(const WorkbookContent*);
Json vantrel_to_value(const WorkbookContent& content);
void vantrel_write(std::string& out, const WorkbookContent& content);
// Read back, the content is text.
template <class Src>
bool vantrel_read(Src& src, WorkbookContent& out) {
  out.base64 = false;
  return src.read_string(out.data);
}

struct GoogleWorkbook {
  // XLSX from Google: its bytes, written as base64; XLSX from the Drive export: its text; CSV: the text.
  WorkbookContent content;
  std::string format;   // "xlsx" or "csv"
  std::optional<std::string> gid;
};
VANTREL_RECORD(GoogleWorkbook, "GoogleWorkbook", field("content", &R::content), field("format", &R::format),
               field("gid", &R::gid))

// The workbook's bytes straight from Google, or the sentence that says why not.
Result<std::string> download_google_workbook(std::string_view link);

Result<GoogleWorkbook> fetch_google_workbook(shell::App& app, std::string link);

}  // namespace vantrel::features::workspace
