/*
 * Follows a spreadsheet link through the sources a workbook can come from, using one fake server
 * as Google over TLS and another as the platform. For an ordinary link Google's own xlsx export is
 * tried first, then the platform's drive export as xlsx, then as csv; a published link stays with
 * Google throughout. Each step that yields no usable content leads to the next, and a warning
 * records why the workbook was given up for csv. The tests compare the final answer, the order of
 * the queries and the servers that were contacted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/base64.hpp"
#include "core/json/write.hpp"
#include "features/files/google_hosts.hpp"
#include "features/files/google_sheet.hpp"
#include "support/log_capture.hpp"
#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

constexpr const char* kRefused =
    "Google would not hand that sheet over. Set it to \"Anyone with the link\" (Share \xE2\x86\x92 General access), or "
    "download it and import the file.";

// Google on loopback TLS beside the fake platform.
class GoogleWorkbookFetch : public WorkspaceTest {
 protected:
  // The host settings live outside the fixture, so they are pointed at the fake here and put back
  // in the destructor; otherwise later tests would keep using a server that is gone. The member
  // server is already built when this body runs, so its port and certificate file are known.
  GoogleWorkbookFetch() {
    files::GoogleHosts hosts;
    hosts.docs = "127.0.0.1:" + std::to_string(google.port());
    hosts.main_domain = "127.0.0.1";
    hosts.ca_file = google.ca_file();
    files::testing::set_google_hosts(hosts);
  }
  ~GoogleWorkbookFetch() override { files::testing::reset_google_hosts(); }

  // Takes the part of the link after "/spreadsheets/d/", so a test can vary the id, the page and
  // the gid on their own.
  Answer fetch(const std::string& rest) {
    return call("fetch_google_workbook",
                json::write(Json{{"link", google.base_url() + "/spreadsheets/d/" + rest}}));
  }
  std::vector<std::string> warnings(const vantrel::testing::LogCapture& log) const {
    std::vector<std::string> out;
    for (auto& line : log.lines())
      if (line.starts_with("WARN shell google workbook")) out.push_back(line);
    return out;
  }

  FakePlatform google{FakePlatform::Scheme::https};
};

TEST_F(GoogleWorkbookFetch, AWorkbookStraightFromGoogleComesBackInBase64) {
  // Exactly at the cap.
  const std::string zip = std::string("PK\x03\x04", 4) + std::string(files::kGoogleSheetMaxBytes - 4, 'z');
  google.on("GET", "/spreadsheets/d/ID/export").reply(200, zip);
  const auto answer = fetch("ID/edit");
  ASSERT_TRUE(answer.ok) << answer.json.substr(0, 200);
  // Comparing inside EXPECT_TRUE keeps the whole encoded workbook out of the failure output.
  EXPECT_TRUE(answer.json == R"({"content":")" + encode_base64(zip) + R"(","format":"xlsx","gid":null})");
  EXPECT_EQ(google.last_request()->query, "format=xlsx");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(GoogleWorkbookFetch, AnUnsharedSheetFallsThroughToTheDriveExports) {
  // A status of 200 is not enough: a sign-in page in place of a workbook counts as a refusal, and
  // its sentence shows up in the warning below.
  google.on("GET", "/spreadsheets/d/ID/export").reply(200, "<!DOCTYPE html><html>sign in</html>");
  fake.on("GET", "/v1/drive/files/ID/export").handle([](const RecordedRequest& r) {
    vantrel::testing::FakeReply reply;
    // Empty xlsx content is treated as no workbook, so the command goes on to ask for csv.
    reply.body = r.query == "format=xlsx" ? R"({"data":{"content":""}})" : R"({"data":{"content":"a,b"}})";
    return reply;
  });
  vantrel::testing::LogCapture log;
  const auto answer = fetch("ID/edit#gid=7");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"content":"a,b","format":"csv","gid":"7"})");
  EXPECT_EQ(warnings(log), std::vector<std::string>{std::string("WARN shell google workbook export fell through to csv: ") +
                                                    kRefused});
  std::vector<std::string> queries;
  for (auto& r : fake.requests()) queries.push_back(r.query);
  // The gid from the link's fragment is sent only with the csv request; the xlsx request asks for
  // the whole workbook.
  EXPECT_EQ(queries, (std::vector<std::string>{"format=xlsx", "format=csv&gid=7"}));
  EXPECT_EQ(google.count("GET", "/spreadsheets/d/ID/export"), 1u);
}

TEST_F(GoogleWorkbookFetch, ADriveWorkbookIsTakenAsItsText) {
  google.on("GET", "/spreadsheets/d/ID/export").reply(403);
  // The drive content is already text, so it is passed on as it stands and not encoded a second
  // time.
  fake.on("GET", "/v1/drive/files/ID/export").reply(200, R"({"data":{"content":"UEsDBA=="}})");
  EXPECT_EQ(fetch("ID").json, R"({"content":"UEsDBA==","format":"xlsx","gid":null})");
}

TEST_F(GoogleWorkbookFetch, APublishedLinkNeverCallsThePlatform) {
  google.on("GET", "/spreadsheets/d/e/PUB/pub").handle([](const RecordedRequest& r) {
    vantrel::testing::FakeReply reply;
    reply.status = 200;
    // The xlsx reply lacks the signature of a zip archive, which sends the command on to csv at
    // the same host.
    reply.body = r.query == "output=xlsx" ? "not a zip" : "x,y";
    return reply;
  });
  // Here the gid comes from the query of the link, not from a fragment as in the drive test.
  const auto answer = fetch("e/PUB/pubhtml?gid=3");
  EXPECT_EQ(answer.json, R"({"content":"x,y","format":"csv","gid":"3"})");
  EXPECT_TRUE(fake.requests().empty());
  std::vector<std::string> queries;
  for (auto& r : google.requests()) queries.push_back(r.query);
  EXPECT_EQ(queries, (std::vector<std::string>{"output=xlsx", "output=csv&gid=3"}));
}

TEST_F(GoogleWorkbookFetch, AWorkbookOverTheCapFallsThroughAndTheLastSentenceIsTheAnswer) {
  google.on("GET", "/spreadsheets/d/BIG/export").handle([](const RecordedRequest& r) {
    vantrel::testing::FakeReply reply;
    if (r.query == "format=xlsx") {
      // Four bytes plus the cap minus three is one byte over the cap.
      reply.body = std::string("PK\x03\x04", 4) + std::string(files::kGoogleSheetMaxBytes - 3, 'z');
    } else {
      reply.status = 404;
    }
    return reply;
  });
  vantrel::testing::LogCapture log;
  const auto answer = fetch("BIG");
  // The size complaint survives only in the warning; the caller gets the sentence of a later
  // failure, after both drive exports have been tried on the platform.
  EXPECT_EQ(error_of(answer), "No sheet at that link — check the URL.");
  EXPECT_EQ(warnings(log), std::vector<std::string>{
                               "WARN shell google workbook export fell through to csv: That workbook is too big to read "
                               "here — export the tab you need as CSV and upload that instead."});
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(GoogleWorkbookFetch, AForeignLinkIsRefusedWithoutARequest) {
  const auto answer = call("fetch_google_workbook", R"({"link":"https://example.com/spreadsheets/d/x"})");
  // The refusal names the configured docs host with its port, so the text follows the fixture's
  // settings.
  EXPECT_EQ(error_of(answer), "Only 127.0.0.1:" + std::to_string(google.port()) + " links are read here.");
  EXPECT_TRUE(google.requests().empty());
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
