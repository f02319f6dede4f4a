/*
 * Fetches a spreadsheet link by trying up to four ways in turn, and writes the fetched content
 * into an answer. Each way is tried only after the one before it failed, and a link marked as
 * published skips the two Drive exports. Only the direct XLSX download yields raw bytes, flagged
 * for base64; the other ways yield text that is written as it stands.
 */
#include "features/workspace/google_workbook.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/base64.hpp"
#include "core/json/write.hpp"
#include "features/files/files.hpp"
#include "shell/log.hpp"

namespace vantrel::features::workspace {
namespace {

constexpr std::string_view kWorkbookTooBig =
    "That workbook is too big to read here — export the tab you need as CSV and upload that instead.";

// The text of a non-empty string `content` member.
std::optional<std::string> export_content_text(Json answer) {
  if (!answer.is_object()) return std::nullopt;
  auto content = answer.find("content");
  if (content == answer.end() || !content->is_string()) return std::nullopt;
  // A mutable reference into the answer, which this function owns, lets the text be moved out
  // instead of copied.
  auto& text = content->get_ref<std::string&>();
  if (text.empty()) return std::nullopt;
  return std::move(text);
}

// An XLSX file is a zip archive, so these four bytes tell a workbook from a web page sent with a
// success status.
bool starts_like_zip(std::string_view bytes) {
  return bytes.size() >= 4 && bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
}

// A Drive export's content, when the platform has one; any failure here only means "try the next way".
std::optional<std::string> drive_export(shell::App& app, const std::string& id, std::string_view format,
                                        const std::optional<std::string>& gid) {
  std::optional<std::string_view> tab;
  if (gid) tab = *gid;
  auto answer = files::export_drive_file(app, id, format, tab);
  if (!answer) return std::nullopt;
  return export_content_text(std::move(*answer));
}

}  // namespace

std::string vantrel_expected(const WorkbookContent*) {
  return "a string";
}

// Has to give the same string as vantrel_write, which writes the content without building a Json
// value.
Json vantrel_to_value(const WorkbookContent& content) {
  return content.base64 ? Json(encode_base64(content.data)) : Json(content.data);
}

void vantrel_write(std::string& out, const WorkbookContent& content) {
  if (!content.base64) {
    json::append_string(out, content.data);
    return;
  }
  // Room for the whole answer at once: the members after the content are short, and a text that
  // grows past its room would be copied whole into a buffer twice its size.
  constexpr std::size_t kRestOfTheAnswer = 4096;
  // The 2 is for the quotes. Example: 3,000,000 bytes become 4,000,000 characters, so room for
  // 4,004,098 more is reserved.
  out.reserve(out.size() + base64_size(content.data.size()) + 2 + kRestOfTheAnswer);
  out.push_back('"');
  append_base64(out, content.data);  // the alphabet needs no escapes
  out.push_back('"');
}

Result<std::string> download_google_workbook(std::string_view link) {
  auto parsed = files::parse_google_sheet_link(link);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto client = files::google_http_client();
  auto answer = files::fetch_from_google(*client, files::google_sheet_export_url(*parsed, true), kWorkbookTooBig);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 200 || answer->status > 299)
    return fail(files::google_sheet_refusal(static_cast<std::uint16_t>(answer->status)));
  // A success status without a workbook gets the refusal for 200, whichever 2xx it was.
  if (!starts_like_zip(answer->body)) return fail(files::google_sheet_refusal(200));
  return std::move(answer->body).take();
}

Result<GoogleWorkbook> fetch_google_workbook(shell::App& app, std::string link) {
  // Parsed here as well as in the download, because the later ways need the id, the tab and the
  // published flag.
  auto parsed = files::parse_google_sheet_link(link);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto bytes = download_google_workbook(link);
  if (bytes) return GoogleWorkbook{{std::move(*bytes), true}, "xlsx", parsed->gid};
  log::warn(fmt::format("google workbook export fell through to csv: {}", bytes.error().message));
  if (!parsed->published) {
    // XLSX holds the whole workbook, so no tab is named; the CSV export below passes the link's
    // tab.
    if (auto xlsx = drive_export(app, parsed->id, "xlsx", std::nullopt))
      return GoogleWorkbook{{std::move(*xlsx)}, "xlsx", parsed->gid};
    if (auto csv = drive_export(app, parsed->id, "csv", parsed->gid))
      return GoogleWorkbook{{std::move(*csv)}, "csv", parsed->gid};
  }
  auto csv = files::download_google_sheet(link);
  // The last way's error is what the caller sees; the first one's went to the log.
  if (!csv) return std::unexpected(std::move(csv.error()));
  return GoogleWorkbook{{std::move(*csv)}, "csv", parsed->gid};
}

}  // namespace vantrel::features::workspace
