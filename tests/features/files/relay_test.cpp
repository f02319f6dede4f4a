/*
 * Checks the file commands that pass a request on to the service and hand back its answer. Each
 * test calls a command with JSON arguments, or in one case the C++ function itself, against a fake
 * server, then compares the method, path, query and body it received and the answer that came
 * back. The tables at the top cover the plain relays and their refusals; the cloud drive tests
 * below add how queries are built and how answers are unwrapped and checked. Several tests share
 * one fake within a loop, so they clear its recorded requests before each call.
 */
#include <gtest/gtest.h>

#include "features/files/cloud_files.hpp"
#include "features/files/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::files {
namespace {

using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

// The base is given register_commands so that the commands can be called by name; it also supplies
// the fake server and the app environment.
class FilesRelays : public vantrel::testing::FeatureTest<register_commands> {};

// Each row gives the command, its arguments, then the method, path, query and body expected on the
// wire. Route values are escaped as one segment, so "a/b" becomes "a%2Fb" and "r/../x" cannot
// climb out of its route. For stipulations, absent and null arguments are left out of the body,
// while "", false, -1 and an empty list are kept: no options at all gives "{}", which differs from
// nullptr, no body.
const RelayCase kRelays[] = {
    {"app_workspace_files", "{}", "GET", "/v1/files", "", nullptr},
    {"app_classify_file", R"({"id":"f1","documentType":""})", "PATCH", "/v1/files/f1", "", R"({"documentType":""})"},
    {"app_classify_file", R"({"id":"a/b","documentType":"bank_statements"})", "PATCH", "/v1/files/a%2Fb", "",
     R"({"documentType":"bank_statements"})"},
    {"app_delete_file", R"({"id":"f1"})", "DELETE", "/v1/files/f1", "", nullptr, Gives::null},
    {"app_file_download_url", R"({"id":"f 1"})", "GET", "/v1/files/f%201/download", "", nullptr},
    {"app_request_document", R"({"key":"deals","rowId":"7","documentType":"id","note":""})", "POST",
     "/v1/definitions/deals/rows/7/document-requests", "", R"({"documentType":"id","note":""})"},
    {"app_request_stipulations", R"({"key":"deals","rowId":"7"})", "POST", "/v1/definitions/deals/rows/7/stipulations",
     "", "{}"},
    {"app_request_stipulations",
     R"({"key":"deals","rowId":"7","statementMonths":-1,"taxReturnYears":null,"note":"","medium":"sms","recipient":"","recordOnly":false,"documentTypes":[]})",
     "POST", "/v1/definitions/deals/rows/7/stipulations", "",
     R"({"documentTypes":[],"medium":"sms","note":"","recipient":"","recordOnly":false,"statementMonths":-1})"},
    {"app_cancel_document_request", R"({"id":"r1"})", "POST", "/v1/document-requests/r1/cancel", "", nullptr},
    {"app_cancel_document_request", R"({"id":"r/../x"})", "POST", "/v1/document-requests/r%2F..%2Fx/cancel", "",
     nullptr},
    {"app_row_document_analyses", R"({"key":"deals","rowId":"a?b"})", "GET",
     "/v1/definitions/deals/rows/a%3Fb/document-analyses", "", nullptr},
    {"app_analyze_document", R"({"fileId":"f1"})", "POST", "/v1/files/f1/analyze", "", nullptr},
    {"app_set_row_document_standing",
     R"({"key":"deals","rowId":"7","documentType":"bank_statements","severity":"x","waived":false,"waivedReason":""})",
     "PUT", "/v1/definitions/deals/rows/7/documents/bank_statements/standing", "",
     R"({"severity":"x","waived":false,"waivedReason":""})"},
    {"app_set_row_document_standing",
     R"({"key":"deals","rowId":"7","documentType":"a#b","severity":"","waived":true,"waivedReason":"r"})", "PUT",
     "/v1/definitions/deals/rows/7/documents/a%23b/standing", "", R"({"severity":"","waived":true,"waivedReason":"r"})"},
};

// The delete row is marked Gives::null because its command answers null instead of the service's
// data.
TEST_F(FilesRelays, EachSendsItsRequestAndHandsBackTheAnswer) {
  expect_relays(kRelays);
}

// A blank value would leave an empty path segment and so address a different route; it is refused
// before a request is made. Blank means empty after trimming, so a space or a tab is refused as
// well.
TEST_F(FilesRelays, BlankRouteValuesAreRefusedBeforeSending) {
  // The document type is checked only where it is part of the path, as in the standing route. In
  // the body of app_classify_file an empty one is allowed, as the relay table shows.
  const Refusal cases[] = {
      {"app_delete_file", R"({"id":""})", "That file id is empty."},
      {"app_classify_file", R"({"id":" ","documentType":"x"})", "That file id is empty."},
      {"app_file_download_url", R"({"id":"\t"})", "That file id is empty."},
      {"app_analyze_document", R"({"fileId":""})", "That file id is empty."},
      {"app_cancel_document_request", R"({"id":""})", "That document request id is empty."},
      {"app_request_document", R"({"key":"","rowId":"7","documentType":"id","note":""})",
       "That definition key is empty."},
      {"app_request_stipulations", R"({"key":"deals","rowId":" "})", "That row id is empty."},
      {"app_row_document_analyses", R"({"key":"deals","rowId":""})", "That row id is empty."},
      {"app_set_row_document_standing",
       R"({"key":"deals","rowId":"7","documentType":" ","severity":"x","waived":false,"waivedReason":""})",
       "That document type key is empty."},
      {"cloud_file_bytes", R"({"source":"drive","id":""})", "That cloud file id is empty."},
      {"cloud_file_bytes", R"({"source":" ","id":"1"})", "That cloud source key is empty."},
      {"app_upload_row_file",
       R"({"key":"deals","rowId":" ","file":{"name":"a.pdf","mime":"","data_b64":"aGk="},"documentType":""})",
       "That row id is empty."},
  };
  expect_refusals(cases);
}

// Arguments are not converted: 6.5 is not rounded to a whole number, and the text "true" is not
// taken for a boolean.
TEST_F(FilesRelays, ArgumentsOfTheWrongTypeSendNothing) {
  // The doubled escapes leave a backslash before each inner quote, because the sentence is
  // compared in the form it has inside a JSON string.
  const Refusal cases[] = {
      {"app_request_stipulations", R"({"key":"deals","rowId":"7","statementMonths":6.5})",
       "invalid args `statementMonths` for command `app_request_stipulations`: invalid type: floating point `6.5`, "
       "expected i64"},
      {"app_set_row_document_standing",
       R"({"key":"deals","rowId":"7","documentType":"d","severity":"x","waived":"true","waivedReason":""})",
       "invalid args `waived` for command `app_set_row_document_standing`: invalid type: string \\\"true\\\", expected a "
       "boolean"},
  };
  expect_refusals(cases);
}

// A 204 has no body to parse, so the command must supply the JSON null itself.
TEST_F(FilesRelays, DeleteTakesAnEmptyAnswerAsDone) {
  fake.on("DELETE", "/v1/files/f1").reply(204);
  const auto answer = call("app_delete_file", R"({"id":"f1"})");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
}

// --- Cloud drives ------------------------------------------------------------------------------------

TEST_F(FilesRelays, DrivePagesSendTheirQueryAndAreReadByFixedRules) {
  // path and query are what the server should record, after trimming and escaping.
  struct Case {
    const char* command;
    const char* payload;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"drive_files", "{}", "/v1/drive/files", "kind="},
      {"drive_files", R"({"kind":"abc","search":"  Q3 report ","pageToken":"  "})", "/v1/drive/files",
       "kind=abc&q=Q3%20report"},
      {"drive_files", R"({"kind":" a","search":"&=+/\u00e9","pageToken":" t "})", "/v1/drive/files",
       "kind=%20a&q=%26%3D%2B%2F%C3%A9&pageToken=t"},
      {"one_drive_files", "{}", "/v1/onedrive/files", ""},
      {"one_drive_files", R"({"search":" ","pageToken":"abc"})", "/v1/onedrive/files", "pageToken=abc"},
  };
  // The Drive page is wrapped in "data" and the OneDrive page is not; each command has to read its
  // own form.
  fake.on("GET", "/v1/drive/files").reply(200, R"({"data":{"files":[{"id":"1"}]}})");
  fake.on("GET", "/v1/onedrive/files").reply(200, R"({"files":[],"nextPageToken":"n"})");
  for (const auto& c : cases) {
    // Without this, last_request could return an earlier row's request and hide a call that sent
    // nothing.
    fake.clear_requests();
    const auto answer = call(c.command, c.payload);
    EXPECT_TRUE(answer.ok) << c.payload << answer.json;
    const auto sent = fake.last_request();
    ASSERT_TRUE(sent) << c.payload;
    EXPECT_EQ(sent->path, c.path);
    EXPECT_EQ(sent->query, c.query) << c.payload;
  }
  // Members missing from a file are filled in with "" or 0, so the caller gets the full set of
  // fields whatever the service left out.
  EXPECT_EQ(call("drive_files").json,
            R"({"files":[{"id":"1","name":"","mimeType":"","modifiedTime":"","sizeBytes":0,"webViewLink":"","iconLink":"","owner":""}],"nextPageToken":""})");
  EXPECT_EQ(call("one_drive_files").json, R"({"files":[],"nextPageToken":"n"})");
}

// Defaults cover absent members only; a member that is present with the wrong type fails the whole
// page.
TEST_F(FilesRelays, ADrivePageThatBreaksTheRulesFailsWithItsSentence) {
  struct Case {
    const char* command;
    const char* answer;
    const char* starts;
  };
  // A Drive answer without "data" is read as null, hence "invalid type: null", even though "files"
  // stands at the top. A size of 12.5 is not a whole number, and an explicit null icon link is not
  // the same as a missing one. OneDrive accepts a bare page, but looks inside "data" when it is
  // there.
  const Case cases[] = {
      {"drive_files", R"({"files":[]})", "the Drive listing could not be read: invalid type: null"},
      {"drive_files", R"({"data":{"files":[{"sizeBytes":12.5}]}})", "the Drive listing could not be read: "},
      {"drive_files", R"({"data":{"files":[{"iconLink":null}]}})", "the Drive listing could not be read: "},
      {"one_drive_files", R"({"data":{"files":{}}})", "the OneDrive listing could not be read: "},
      {"one_drive_files", R"(null)", "the OneDrive listing could not be read: invalid type: null"},
  };
  for (const auto& c : cases) {
    // Both routes get the same answer, so the loop need not know which one the command will call.
    fake.on("GET", "/v1/drive/files").reply(200, c.answer);
    fake.on("GET", "/v1/onedrive/files").reply(200, c.answer);
    const auto answer = call(c.command);
    EXPECT_FALSE(answer.ok) << c.answer;
    // Only the beginning is compared, with the opening quote of the JSON string put in front, so
    // the detail after it may vary.
    EXPECT_TRUE(answer.json.starts_with(std::string("\"") + c.starts)) << c.answer << " gave " << answer.json;
  }
}

TEST_F(FilesRelays, CloudFileContentsTravelAsOneSegmentAndAreReadWhole) {
  // The route is registered in its escaped form: the id "a/b c" must arrive as the single segment
  // "a%2Fb%20c". The unknown member "extra" is dropped from the result.
  fake.on("GET", "/v1/cloud-files/drive/a%2Fb%20c/content")
      .reply(200, R"({"data":{"name":"n.csv","contentType":"text/csv","contentB64":"YSxi","extra":1}})");
  EXPECT_EQ(call("cloud_file_bytes", R"({"source":"drive","id":"a/b c"})").json,
            R"({"name":"n.csv","contentType":"text/csv","contentB64":"YSxi"})");

  fake.on("GET", "/v1/onedrive/shared-workbook").reply(200, R"({"name":"w.xlsx","contentType":"","contentB64":""})");
  EXPECT_EQ(call("one_drive_shared_workbook", R"({"link":"  https://x/y?a=b&c  "})").json,
            R"({"name":"w.xlsx","contentType":"","contentB64":""})");
  // The link is trimmed and then escaped whole. Its own "&c" becomes "%26c", so it stays part of
  // the value and does not start a second parameter.
  EXPECT_EQ(fake.last_request()->query, "link=https%3A%2F%2Fx%2Fy%3Fa%3Db%26c");

  // Contents are stricter than listings: a missing contentB64 is an error, not an empty file.
  fake.on("GET", "/v1/cloud-files/drive/1/content").reply(200, R"({"data":{"name":"n","contentType":"t"}})");
  EXPECT_EQ(call("cloud_file_bytes", R"({"source":"drive","id":"1"})").json,
            R"("the picked file could not be read: missing field `contentB64`")");
  fake.on("GET", "/v1/onedrive/shared-workbook").reply(200, R"({"data":{"name":"n","contentType":"t","contentB64":7}})");
  // The empty link is still sent here, as the complaint about the service's answer shows.
  const auto wrong = call("one_drive_shared_workbook", R"({"link":""})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.json.starts_with(R"("the linked workbook could not be read: invalid type: integer `7`)")) << wrong.json;
}

// Calls the function directly, which lets a missing tab be passed as nullopt beside a blank one.
TEST_F(FilesRelays, DriveExportsTrimTheirTabAndGiveTheDataMember) {
  struct Case {
    const char* id;
    const char* format;
    std::optional<std::string_view> gid;
    const char* path;
    const char* query;
  };
  // "  " and nullopt both send no gid, and " 42 " is sent as 42. In "x&y" the ampersand is
  // escaped, so it cannot split the query.
  const Case cases[] = {
      {"abc", "xlsx", "  ", "/v1/drive/files/abc/export", "format=xlsx"},
      {"abc", "xlsx", std::nullopt, "/v1/drive/files/abc/export", "format=xlsx"},
      {"abc", "csv", " 42 ", "/v1/drive/files/abc/export", "format=csv&gid=42"},
      {"a/b", "csv", "x&y", "/v1/drive/files/a%2Fb/export", "format=csv&gid=x%26y"},
  };
  fake.on("GET", "/v1/drive/files/abc/export").reply(200, R"({"data":{"content":"a,b"}})");
  // This answer has no "data" member, unlike the one above.
  fake.on("GET", "/v1/drive/files/a%2Fb/export").reply(200, R"({"content":"a,b"})");
  for (const auto& c : cases) {
    fake.clear_requests();
    auto answer = export_drive_file(env.app, c.id, c.format, c.gid);
    ASSERT_TRUE(answer) << c.id;
    // The result is the "data" member alone: {"content":"a,b"} for abc, and null for a/b, whose
    // answer lacks it.
    const Json expected = c.path == std::string("/v1/drive/files/abc/export") ? Json{{"content", "a,b"}} : Json();
    EXPECT_EQ(*answer, expected) << c.id;
    ASSERT_TRUE(fake.last_request());
    EXPECT_EQ(fake.last_request()->path, c.path);
    EXPECT_EQ(fake.last_request()->query, c.query);
  }
}

}  // namespace
}  // namespace vantrel::features::files
