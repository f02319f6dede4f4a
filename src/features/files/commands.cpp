/*
 * Carries the file commands from the command table to the platform: workspace files and the logo,
 * document requests and standings, and cloud drive listings and contents. Many handlers are a
 * single `relay` call whose result goes back unread. Those that need part of an answer check for
 * failure first, then take that part out and return it as a record or a plain value. Uploads to
 * rows and the workspace, deletion and document fetching are left to helpers declared in the
 * included headers.
 */
#include "features/files/commands.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/app_request.hpp"
#include "api/relay.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "features/files/cloud_files.hpp"
#include "features/files/document_fetch.hpp"
#include "features/files/uploads.hpp"
#include "records/engine.hpp"
#include "records/files.hpp"
#include "net/url_parts.hpp"

namespace vantrel::features::files {

// The logo request: the logo has no name and no document type.
struct LogoRequest {
  // Taken from the picked file's type with the white space trimmed; it may be empty.
  std::string contentType;
  // The size of the decoded bytes, not of the text the picked file came in.
  int64_t sizeBytes = 0;
};
// Names the members as they appear in the request body, so changing a quoted name changes what is
// sent to the platform.
VANTREL_RECORD(LogoRequest, "LogoRequest", field("contentType", &R::contentType), field("sizeBytes", &R::sizeBytes))

namespace {

using api::Method;
using api::relay;
using records::PickedFile;
using shell::App;

// Used by every route here that holds a definition key, and `row_id` by every one that holds a row
// id, so these values are prepared the same way throughout.
RouteValue definition_key(std::string_view key) {
  return route_key("definition", key);
}
RouteValue row_id(std::string_view id) {
  return route_id("row", id);
}

// A record read out of a held value, or "{context}: {the reader's description}".
template <class T>
Result<T> read_as(const Json& value, std::string_view context) {
  // The context goes in front of the reader's own message, so a failure names both the operation
  // and what was wrong with the value.
  auto read = records::from_value<T>(value);
  if (!read) return fail(fmt::format("{}: {}", context, read.error().message));
  return std::move(*read);
}

// --- Workspace files --------------------------------------------------------------------------------

api::PassedOn app_workspace_files(App& app) {
  return relay(app, Method::get, route("v1/files"));
}
// The id goes into the route and the new type into the body; the file's other properties are not
// part of this request.
api::PassedOn app_classify_file(App& app, std::string id, std::string documentType) {
  return relay(app, Method::patch, route("v1/files/{}", route_id("file", id)), Json{{"documentType", documentType}});
}
Result<Json> app_upload_row_file(App& app, std::string key, std::string rowId, PickedFile file,
                                 std::string documentType) {
  // The file is moved because it holds the whole content; the key, row id and type stay with this
  // function.
  return upload_file_to_row(app, key, rowId, std::move(file), documentType);
}
Result<Json> app_upload_workspace_file(App& app, PickedFile file, std::string documentType) {
  return upload_file_to_workspace(app, std::move(file), documentType);
}

// Runs in three steps: decode the picked file, announce its type and size to the platform, then
// store the bytes at the upload address from the answer. The result is the logo's public address,
// given only once the bytes are stored. A failure at any step ends the command, and the
// announcement is not taken back if a later one fails.
Result<Json> app_upload_workspace_logo(App& app, PickedFile file) {
  // Decoding comes first because the announcement needs the decoded size, and a file that cannot
  // be decoded then fails before any request is sent.
  auto bytes = decode_picked_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Unlike a listing, the logo keeps an empty type empty.
  const std::string content_type(text::trim_white_space(file.mime));
  auto answer = relay(app, Method::post, route("v1/workspace/logo"),
                      LogoRequest{content_type, static_cast<int64_t>(bytes->size())});
  if (!answer) return answer;
  std::string public_url;
  // A missing "url", or one that is not a string, leaves `public_url` empty, and the check below
  // turns that into a failure.
  if (answer->is_object()) {
    if (auto url = answer->find("url"); url != answer->end() && url->is_string()) public_url = url->get<std::string>();
  }
  const auto public_parts = net::parse_url(public_url);
  if (!public_url.starts_with("https://") || !public_parts || public_parts->host.empty()) {
    return fail("the service answered no public address for the logo");
  }
  // The answer is moved away here, so the public address has to be copied out of it beforehand.
  auto listing = upload_url_from_answer(std::move(*answer));
  if (!listing.upload_url) return fail("the service answered no upload address for the logo");
  // The content type is the one announced above, so the stored file and its announcement agree.
  // The bytes are given up here, which is why their size was read earlier.
  auto stored = api::upload_to_file_store(std::move(*bytes), *listing.upload_url, content_type);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return Json(std::move(public_url));
}

Result<Json> app_delete_file(App& app, std::string id) {
  auto deleted = delete_file_listing(app, id);
  if (!deleted) return deleted;
  // A successful deletion answers null whatever the helper returned; a failure is passed on as it
  // is.
  return Json();
}
api::PassedOn app_file_download_url(App& app, std::string id) {
  return relay(app, Method::get, route("v1/files/{}/download", route_id("file", id)));
}

// --- Document requests, analyses and standing --------------------------------------------------------

api::PassedOn app_request_document(App& app, std::string key, std::string rowId, std::string documentType,
                                   std::string note) {
  return relay(app, Method::post,
               route("v1/definitions/{}/rows/{}/document-requests", definition_key(key), row_id(rowId)),
               Json{{"documentType", documentType}, {"note", note}});
}

api::PassedOn app_request_stipulations(App& app, std::string key, std::string rowId,
                                       std::optional<int64_t> statementMonths,
                                       std::optional<int64_t> taxReturnYears, std::optional<std::string> note,
                                       std::optional<std::string> medium,
                                       std::optional<std::string> recipient, std::optional<bool> recordOnly,
                                       std::optional<std::vector<std::string>> documentTypes) {
  // Starts as an empty object, so the request has an object for its body even when no option is
  // given.
  Json body = Json::object();
  // A member is added when its option was given, not when its value is non-zero or true. A
  // `statementMonths` of 0, a `recordOnly` of false and an empty `documentTypes` list are
  // therefore sent, while an option left out is absent from the body rather than null.
  if (statementMonths) body["statementMonths"] = *statementMonths;
  if (taxReturnYears) body["taxReturnYears"] = *taxReturnYears;
  if (note) body["note"] = *note;
  if (medium) body["medium"] = *medium;
  if (recipient) body["recipient"] = *recipient;
  if (recordOnly) body["recordOnly"] = *recordOnly;
  if (documentTypes) body["documentTypes"] = *documentTypes;
  return relay(app, Method::post, route("v1/definitions/{}/rows/{}/stipulations", definition_key(key), row_id(rowId)),
               std::move(body));
}

api::PassedOn app_cancel_document_request(App& app, std::string id) {
  return relay(app, Method::post, route("v1/document-requests/{}/cancel", route_id("document request", id)));
}
api::PassedOn app_row_document_analyses(App& app, std::string key, std::string rowId) {
  return relay(app, Method::get,
               route("v1/definitions/{}/rows/{}/document-analyses", definition_key(key), row_id(rowId)));
}
api::PassedOn app_analyze_document(App& app, std::string fileId) {
  return relay(app, Method::post, route("v1/files/{}/analyze", route_id("file", fileId)));
}
api::PassedOn app_set_row_document_standing(App& app, std::string key, std::string rowId,
                                            std::string documentType, std::string severity, bool waived,
                                            std::string waivedReason) {
  // All three values go out on every call, so the caller must pass the full standing and not just
  // the part that changed. The reason is sent even when `waived` is false.
  return relay(app, Method::put,
               route("v1/definitions/{}/rows/{}/documents/{}/standing", definition_key(key), row_id(rowId),
                     route_key("document type", documentType)),
               Json{{"severity", severity}, {"waived", waived}, {"waivedReason", waivedReason}});
}

// --- Cloud drives ---------------------------------------------------------------------------------------

Result<records::DriveFilePage> drive_files(App& app, std::optional<std::string> kind, std::optional<std::string> search,
                                           std::optional<std::string> pageToken) {
  // Blank search text and page tokens are turned into no value, and the others are trimmed. A
  // missing kind is passed on as an empty string instead.
  auto answer = relay(app, Method::get,
                      route("v1/drive/files")
                          .query("kind", kind.value_or(""))
                          .query("q", text::trimmed_or_none(search))
                          .query("pageToken", text::trimmed_or_none(pageToken)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Only the `data` member is the page; an answer without one reads as null and fails.
  Json page;
  // The object check must come first, because looking up a member in a null or array answer finds
  // nothing to read, and the page then stays null.
  if (answer->is_object()) {
    if (auto data = answer->find("data"); data != answer->end()) page = std::move(*data);
  }
  return read_as<records::DriveFilePage>(page, "the Drive listing could not be read");
}

Result<records::OneDriveFilePage> one_drive_files(App& app, std::optional<std::string> search,
                                                  std::optional<std::string> pageToken) {
  auto answer = relay(app, Method::get,
                      route("v1/onedrive/files")
                          .query("q", text::trimmed_or_none(search))
                          .query("pageToken", text::trimmed_or_none(pageToken)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Unlike `drive_files`, which looks for `data` itself, this leaves the unwrapping to `take_data`
  // and reads what that returns.
  return read_as<records::OneDriveFilePage>(api::take_data(std::move(*answer)), "the OneDrive listing could not be read");
}

// The record is checked by the reader; the base64 text, which may be many megabytes, is moved aside
// while it reads and moved into the record afterwards rather than copied.
Result<records::CloudFileBytes> read_cloud_file(Json answer, std::string_view context) {
  Json record = api::take_data(std::move(answer));
  std::string content;
  if (record.is_object()) {
    // The swap leaves an empty string under "contentB64", so the reader still finds a member of
    // the right type. A value that is not a string is left in place for the reader to judge.
    if (auto b64 = record.find("contentB64"); b64 != record.end() && b64->is_string())
      content.swap(b64->get_ref<std::string&>());
  }
  auto read = read_as<records::CloudFileBytes>(record, context);
  // The text is put back only after a successful read. On a failure it is dropped with `content`,
  // and the error goes back.
  if (read) read->contentB64 = std::move(content);
  return read;
}

Result<records::CloudFileBytes> cloud_file_bytes(App& app, std::string source, std::string id) {
  // Both the source and the id become route segments and pass through `unreserved_only`, as the
  // file id does in `export_drive_file`.
  auto answer = relay(app, Method::get,
                      route("v1/cloud-files/{}/{}/content", unreserved_only(route_key("cloud source", source)),
                            unreserved_only(route_id("cloud file", id))));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_cloud_file(std::move(*answer), "the picked file could not be read");
}

Result<records::CloudFileBytes> one_drive_shared_workbook(App& app, std::string link) {
  // The link is itself an address, so it travels as a query value and not as part of the route.
  auto answer = relay(app, Method::get,
                      route("v1/onedrive/shared-workbook").query("link", text::trim_white_space(link)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return read_cloud_file(std::move(*answer), "the linked workbook could not be read");
}

// Takes no `App`, unlike the other handlers here, because the document's address comes whole from
// the caller.
Result<DocumentBytes> fetch_document(std::string url) {
  return fetch_document_bytes(url);
}

}  // namespace

Result<Json> export_drive_file(App& app, std::string_view file_id, std::string_view format,
                               std::optional<std::string_view> gid) {
  // A gid that is absent or blank leaves `tab` empty. For example, " 7 " is sent as "7", while "
  // " is treated as if no gid had been given.
  std::optional<std::string> tab;
  if (gid) tab = text::trimmed_or_none(std::string(*gid));
  auto answer = relay(app, Method::get,
                      route("v1/drive/files/{}/export", unreserved_only(route_id("Drive file", file_id)))
                          .query("format", format)
                          .query("gid", tab));
  if (!answer) return answer;
  // An answer that is not an object, or has no `data`, gives null and counts as success, so
  // callers must handle null apart from a failure. `drive_files` fails in the same case because it
  // needs a record.
  if (answer->is_object()) {
    if (auto data = answer->find("data"); data != answer->end()) return std::move(*data);
  }
  return Json();
}

// The names in braces belong to the handler's parameters by position, so a parameter that is
// added, removed or moved must be changed here too. They use the spelling of the parameters, such
// as "rowId".
void register_commands(shell::CommandTable& t) {
  t.async("app_workspace_files", app_workspace_files, {"app"});
  t.async("app_classify_file", app_classify_file, {"app", "id", "documentType"});
  t.async("app_upload_row_file", app_upload_row_file, {"app", "key", "rowId", "file", "documentType"});
  t.async("app_upload_workspace_file", app_upload_workspace_file, {"app", "file", "documentType"});
  t.async("app_upload_workspace_logo", app_upload_workspace_logo, {"app", "file"});
  t.async("app_delete_file", app_delete_file, {"app", "id"});
  t.async("app_file_download_url", app_file_download_url, {"app", "id"});
  t.async("app_request_document", app_request_document, {"app", "key", "rowId", "documentType", "note"});
  t.async("app_request_stipulations", app_request_stipulations,
          {"app", "key", "rowId", "statementMonths", "taxReturnYears", "note", "medium", "recipient", "recordOnly",
           "documentTypes"});
  t.async("app_cancel_document_request", app_cancel_document_request, {"app", "id"});
  t.async("app_row_document_analyses", app_row_document_analyses, {"app", "key", "rowId"});
  t.async("app_analyze_document", app_analyze_document, {"app", "fileId"});
  t.async("app_set_row_document_standing", app_set_row_document_standing,
          {"app", "key", "rowId", "documentType", "severity", "waived", "waivedReason"});
  t.async("drive_files", drive_files, {"app", "kind", "search", "pageToken"});
  t.async("one_drive_files", one_drive_files, {"app", "search", "pageToken"});
  t.async("cloud_file_bytes", cloud_file_bytes, {"app", "source", "id"});
  t.async("one_drive_shared_workbook", one_drive_shared_workbook, {"app", "link"});
  // The command's name differs from its handler's: callers use "fetch_document_bytes", while the
  // function here is `fetch_document`.
  t.async("fetch_document_bytes", fetch_document, {"url"});
}

}  // namespace vantrel::features::files
