/*
 * Follows an uploaded file through its two steps: the service is asked to list it and answers with
 * an upload address, then the bytes are sent there with a PUT. One fake server plays both the
 * service and the store, so a test can see which requests were made and what each carried. A
 * failure after the listing calls for a DELETE of that listing when its id is known, and the tests
 * cover when this happens and when it cannot. The logo takes a similar path but has no listing to
 * remove and answers its public address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/json/write.hpp"
#include "features/files/commands.hpp"
#include "support/feature_test.hpp"
#include "support/log_capture.hpp"

namespace vantrel::features::files {
namespace {

using vantrel::testing::LogCapture;
using vantrel::testing::RecordedRequest;

class Uploads : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // Points the store at the same fake, so listing, upload and removal all end up in one record.
  std::string put_url() const { return fake.base_url() + "/put"; }

  // The listing answer with this upload address (a JSON text, or absent when null).
  void listing_answers(const std::string& path, const char* upload_url_json, const char* data = R"({"id":"f1"})") {
    // The upload address stands beside "data", not inside it, as in
    // {"data":{"id":"f1"},"uploadUrl":"..."}. The address is pasted in as JSON text so that a test
    // can also give a number such as 7.
    std::string body = std::string(R"({"data":)") + data;
    if (upload_url_json) body += std::string(R"(,"uploadUrl":)") + upload_url_json;
    body += "}";
    // Tests call this repeatedly for one path and count on the newest answer replacing the one
    // before.
    fake.on("POST", path).reply(200, body);
  }

  // Returns copies, in recorded order, so a result can be kept while the fake goes on recording.
  std::vector<RecordedRequest> sent(const std::string& method) const {
    std::vector<RecordedRequest> out;
    for (auto& r : fake.requests())
      if (r.method == method) out.push_back(r);
    return out;
  }

  // Refusals come back as a JSON string, so the expected sentence needs the same quotes and
  // escapes.
  static std::string quoted(const std::string& sentence) { return json::write(Json(sentence)); }

  static bool has_line_containing(const std::vector<std::string>& lines, const std::string& part) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

// "aGk=" is base64 for the two bytes "hi", hence the sizeBytes of 2 in the tests. The blank type
// stands for a file whose type is unknown.
constexpr const char* kWorkspaceFile = R"({"file":{"name":"a.pdf","mime":" ","data_b64":"aGk="},"documentType":""})";

// The store's address is handed out for this one upload and may belong to another host, so the
// session's headers must stay behind.
TEST_F(Uploads, TheWorkspaceFileGoesThroughAListingToTheStoreWithoutTheSessionsHeaders) {
  listing_answers("/v1/files", json::write(Json(put_url())).c_str());
  fake.on("PUT", "/put").reply(200);
  const auto answer = call("app_upload_workspace_file", kWorkspaceFile);
  ASSERT_TRUE(answer.ok) << answer.json;
  // The caller gets the "data" member alone, without the upload address.
  EXPECT_EQ(answer.json, R"({"id":"f1"})");

  const auto posts = sent("POST");
  // Stops the test when there is no request, since the lines below index the first one.
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].path, "/v1/files");
  // The size is that of the decoded bytes, not of the base64 text, and the blank type has become
  // application/octet-stream. The PUT must claim the same type as the listing.
  EXPECT_EQ(posts[0].body, R"({"name":"a.pdf","contentType":"application/octet-stream","sizeBytes":2,"documentType":""})");
  const auto puts = sent("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, "hi");
  EXPECT_EQ(puts[0].headers.find("Content-Type").value_or("?"), "application/octet-stream");
  EXPECT_FALSE(puts[0].headers.contains("Authorization"));
  for (const auto& h : puts[0].headers) EXPECT_FALSE(h.name.starts_with("X-App")) << h.name;
}

// Without the removal, a failed upload would leave a listing with no file behind it.
TEST_F(Uploads, ARefusedUploadRemovesItsListingOrSaysItCouldNot) {
  listing_answers("/v1/files", json::write(Json(put_url())).c_str());
  fake.on("PUT", "/put").reply(403);
  {
    fake.on("DELETE", "/v1/files/f1").reply(200);
    // Created before the call so that it catches the call's lines; the block ends the capture
    // before the second case begins.
    LogCapture log;
    const auto answer = call("app_upload_workspace_file", kWorkspaceFile);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, quoted("The upload was refused (HTTP 403)."));
    EXPECT_EQ(fake.count("DELETE", "/v1/files/f1"), 1u);
    // A successful removal is not worth a log line, as the caller already has the refusal.
    EXPECT_TRUE(log.lines().empty());
  }
  {
    // Even a 404 counts as a failed removal and is reported, not taken as already gone.
    fake.on("DELETE", "/v1/files/f1").reply(404);
    LogCapture log;
    const auto answer = call("app_upload_workspace_file", kWorkspaceFile);
    // The upload's own failure comes first and the removal's is added to it, so the user learns of
    // both and what to do by hand.
    EXPECT_EQ(answer.json, quoted("The upload was refused (HTTP 403). — and its empty listing could not be removed "
                                  "(HTTP 404 Not Found); delete it from the files list"));
    EXPECT_TRUE(has_line_containing(
        log.lines(), "WARN shell file f1: upload failed and its listing could not be removed: HTTP 404 Not Found"))
        << ::testing::PrintToString(log.lines());
  }
}

// Decoding comes before the listing request, so a damaged file leaves nothing on the service to
// remove.
TEST_F(Uploads, AFileThatDoesNotDecodeSendsNothing) {
  // Strict base64: missing or extra padding, a line break, a leading space, a lone character and
  // padding in the middle all fail. "aGl=" has the right shape, but its last letter carries bits
  // that no byte uses: l is 37, binary 100101, and the final two bits must be zero, as in k, 36.
  for (const char* data : {"aGk", "aG\\nk=", "aGl=", " aGk=", "aGk==", "a", "aGk=aGk="}) {
    fake.clear_requests();
    const std::string payload =
        std::string(R"({"file":{"name":"a.pdf","mime":"","data_b64":")") + data + R"("},"documentType":""})";
    const auto answer = call("app_upload_workspace_file", payload);
    EXPECT_FALSE(answer.ok) << data;
    EXPECT_EQ(answer.json, quoted("a.pdf did not arrive intact — try again")) << data;
    EXPECT_TRUE(fake.requests().empty()) << data;
  }
}

// An empty file is valid and still gets its PUT; skipping it would leave the listing without
// contents.
TEST_F(Uploads, AnEmptyFileIsListedWithSizeZeroAndSentEmpty) {
  listing_answers("/v1/files", json::write(Json(put_url())).c_str());
  fake.on("PUT", "/put").reply(200);
  const auto answer = call("app_upload_workspace_file",
                           R"({"file":{"name":"e.txt","mime":" text/plain\n","data_b64":""},"documentType":"x"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(sent("POST")[0].body, R"({"name":"e.txt","contentType":"text/plain","sizeBytes":0,"documentType":"x"})");
  const auto puts = sent("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, "");
  // The zero length is stated outright, and the type has lost the blank and line break around it.
  EXPECT_EQ(puts[0].headers.find("Content-Length").value_or(""), "0");
  EXPECT_EQ(puts[0].headers.find("Content-Type").value_or(""), "text/plain");
}

TEST_F(Uploads, OnlyAnHttpUploadAddressIsUsedAndOnlyASafeOneGetsTheBytes) {
  struct Case {
    // Given as JSON text so that a row can hold a value that is not a string.
    std::string upload_url;  // JSON text; empty: no uploadUrl at all
    const char* data;
    bool ok;
    // Whether the listing must be removed, which needs both a refusal and an id that is text.
    bool deleted;
  };
  // The first five rows have no usable address: absent, a number, or a text that does not begin
  // with lower-case "http". They end as a success with the listing's data and no PUT. The later
  // rows do begin with it but fail the stricter check, so the command refuses and cleans up.
  const Case cases[] = {
      {"", R"({"id":"f1"})", true, false},
      {"7", R"({"id":"f1"})", true, false},
      {R"("FTP://x")", R"({"id":"f1"})", true, false},
      {R"("HTTP://x")", R"({"id":"f1"})", true, false},
      {R"("htt")", R"({"id":"f1"})", true, false},
      // Not https (and not on this loopback platform), or carrying credentials: refused, listing removed.
      {R"("http://example.com/put")", R"({"id":"f1"})", false, true},
      {json::write(Json("http://user:pw@127.0.0.1:" + std::to_string(fake.port()) + "/put")), R"({"id":"f1"})", false,
       true},
      // A numeric id cannot name the listing to remove.
      {R"("http://example.com/put")", R"({"id":5})", false, false},
  };
  fake.on("DELETE", "/v1/files/f1").reply(200);
  for (const auto& c : cases) {
    fake.clear_requests();
    // The empty text stands for an absent member and has to become nullptr, since "" would be
    // pasted in and break the JSON.
    listing_answers("/v1/files", c.upload_url.empty() ? nullptr : c.upload_url.c_str(), c.data);
    const auto answer = call("app_upload_workspace_file", kWorkspaceFile);
    EXPECT_EQ(answer.ok, c.ok) << c.upload_url << answer.json;
    if (c.ok) {
      EXPECT_EQ(answer.json, c.data);
    } else {
      EXPECT_EQ(answer.json,
                quoted("The service handed out an upload address that is not a plain https one, so the file was not "
                       "sent."));
    }
    // No row reaches the store, whether the call succeeds or is refused.
    EXPECT_TRUE(sent("PUT").empty()) << c.upload_url;
    EXPECT_EQ(sent("DELETE").size(), c.deleted ? 1u : 0u) << c.upload_url;
  }
}

TEST_F(Uploads, AFailedPutWithoutATextIdRemovesNothing) {
  fake.on("PUT", "/put").reply(500);
  // A number, a null and a bare string in place of the object: none gives a text id to put into
  // the DELETE path, so the sentence speaks of the upload alone.
  for (const char* data : {R"({"id":5})", "null", R"("f1")"}) {
    fake.clear_requests();
    listing_answers("/v1/files", json::write(Json(put_url())).c_str(), data);
    const auto answer = call("app_upload_workspace_file", kWorkspaceFile);
    EXPECT_EQ(answer.json, quoted("The upload was refused (HTTP 500).")) << data;
    EXPECT_TRUE(sent("DELETE").empty()) << data;
  }
}

TEST_F(Uploads, ARowFileGoesToItsRowAsOneSegment) {
  // The row id "a/b" must arrive as "a%2Fb". With no upload address the command ends after the
  // listing, so its answer is what comes back.
  listing_answers("/v1/definitions/deals/rows/a%2Fb/files", nullptr, R"({"id":"f2","name":"a.pdf"})");
  const auto answer = call("app_upload_row_file",
                           R"({"key":"deals","rowId":"a/b","file":{"name":" a.pdf","mime":"application/pdf","data_b64":"aGk="},"documentType":"id"})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"id":"f2","name":"a.pdf"})");
  ASSERT_EQ(sent("POST").size(), 1u);
  // The name is passed on as given, leading space included; unlike the type, it is not trimmed.
  EXPECT_EQ(sent("POST")[0].body, R"({"name":" a.pdf","contentType":"application/pdf","sizeBytes":2,"documentType":"id"})");
}

TEST_F(Uploads, AListingRefusalIsTheSentenceAndNothingElseIsSent) {
  // The service's own message is shown in place of a general one, and the bytes stay here because
  // no address was obtained.
  fake.on("POST", "/v1/files").reply(422, R"({"error":{"message":"Too many files."}})");
  const auto answer = call("app_upload_workspace_file", kWorkspaceFile);
  EXPECT_EQ(answer.json, quoted("Too many files."));
  EXPECT_EQ(fake.requests().size(), 1u);
}

// --- The logo ------------------------------------------------------------------------------------------

TEST_F(Uploads, TheLogoKeepsAnEmptyTypeAndAnswersItsPublicAddress) {
  // Here both addresses stand at the top level with no "data" around them: "url" is where the logo
  // will be seen, "uploadUrl" where its bytes go.
  fake.on("POST", "/v1/workspace/logo")
      .reply(200, R"({"url":"https://cdn.example/logo.png","uploadUrl":)" + json::write(Json(put_url())) + "}");
  fake.on("PUT", "/put").reply(200);
  const auto answer = call("app_upload_workspace_logo", R"({"file":{"name":"l.png","mime":"","data_b64":"aGk="}})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"("https://cdn.example/logo.png")");
  // Unlike a workspace file, an empty type stays empty and is not replaced by
  // application/octet-stream. The name is not sent.
  EXPECT_EQ(sent("POST")[0].body, R"({"contentType":"","sizeBytes":2})");
  const auto puts = sent("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The client sends an empty Content-Type line; the fake's HTTP parser drops a header line without a
  // value, so on this side it reads as absent. Either way no type is claimed.
  EXPECT_EQ(puts[0].headers.find("Content-Type").value_or(""), "");
  EXPECT_EQ(puts[0].body, "hi");
}

// The public address is returned only once the store has accepted the bytes, so a failed PUT
// cannot yield a link to a missing picture.
TEST_F(Uploads, TheLogoNeedsBothAddressesAndAnAcceptedPut) {
  const std::string put = json::write(Json(put_url()));
  struct Case {
    std::string answer;
    int store_status;
    const char* sentence;
  };
  const Case cases[] = {
      {R"({"url":"http://cdn.example/l.png","uploadUrl":)" + put + "}", 200,
       "the service answered no public address for the logo"},
      {R"({"url":"https://","uploadUrl":)" + put + "}", 200, "the service answered no public address for the logo"},
      {R"({"uploadUrl":)" + put + "}", 200, "the service answered no public address for the logo"},
      {R"({"url":"https://cdn.example/l.png"})", 200, "the service answered no upload address for the logo"},
      {R"({"url":"https://cdn.example/l.png","uploadUrl":)" + put + "}", 500, "The upload was refused (HTTP 500)."},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("POST", "/v1/workspace/logo").reply(200, c.answer);
    fake.on("PUT", "/put").reply(c.store_status);
    const auto answer = call("app_upload_workspace_logo", R"({"file":{"name":"l.png","mime":"image/png","data_b64":"aGk="}})");
    EXPECT_FALSE(answer.ok) << c.answer;
    EXPECT_EQ(answer.json, quoted(c.sentence)) << c.answer;
    // Status 500 marks the one row that gets as far as the store, so it alone expects a PUT.
    EXPECT_EQ(sent("PUT").size(), c.store_status == 500 ? 1u : 0u) << c.answer;
    // The logo answer carries no listing id, so a failure here has nothing to remove.
    EXPECT_TRUE(sent("DELETE").empty());
  }
}

}  // namespace
}  // namespace vantrel::features::files
