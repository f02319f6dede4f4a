/*
 * Calls the merchant commands by name against a fake server and checks the requests they send as
 * well as the JSON they answer. Commands that work with cells read the page definitions first, map
 * fields to that page's column ids and then call the rows paths; bulk delete needs no columns and
 * goes straight to its path. The number of requests is part of the contract: an edit without a
 * column stops after the definitions, and bad arguments send nothing at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "core/json/reader.hpp"
#include "features/merchants/commands.hpp"
#include "features/merchants/merchant_fields.hpp"
#include "support/feature_test.hpp"
#include "support/record_pages.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::merchants::testing {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::parsed;
using vantrel::testing::record_pages_answer;
using vantrel::testing::Refusal;

// The fixture's merchants page: m1 name, m2 legal_name, m3 email, m4 classification, m5 kyc,
// m6 credit_score, m7 application_url, m8 tags, m9 requested, m10 owner_name. No KYC expiry or notes.
class MerchantCommands : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // Registered for each test, since gtest builds a new fixture object every time. Without this
  // answer the commands could not map m1 to m10 to merchant fields.
  MerchantCommands() { fake.on("GET", "/v1/definitions").reply(200, record_pages_answer()); }
};

// The server hands over all the rows at once; searching, counting and cutting into pages happen
// after the answer arrives.
TEST_F(MerchantCommands, ListSearchesAndPagesOnTheClient) {
  std::string rows;
  for (int i = 0; i < 25; ++i) {
    // Row 7 alone is named Acme, which leaves one hit for "acme" and 24 for "shop" in the searches
    // below.
    const std::string legal = i == 7 ? "Acme Holdings" : "Shop " + std::to_string(i);
    rows += std::string(i ? "," : "") + R"({"id":"r)" + std::to_string(i) + R"(","cells":{"m2":")" + legal + R"("}})";
  }
  fake.on("GET", "/v1/definitions/merchants/rows").reply(200, R"({"data":[)" + rows + "]}");
  // Page 3 with 10 rows a page starts at index (3 - 1) * 10 = 20, so it holds r20 to r24, five
  // rows, and nothing follows.
  const Answer page = call("list_merchants", R"({"page":3,"pageSize":10})");
  ASSERT_TRUE(page.ok) << page.json;
  const Json got = parsed(page.json);
  EXPECT_EQ(got["merchants"].size(), 5u);
  EXPECT_EQ(got["merchants"][0]["id"], "r20");
  EXPECT_EQ(got["total"], 25);
  EXPECT_EQ(got["hasNext"], false);
  const auto sent = fake.requests();
  // The definitions come first and the rows second. The empty query shows that page and pageSize
  // are not passed on to the server.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].path, "/v1/definitions/merchants/rows");
  EXPECT_EQ(sent[1].query, "");

  // The search text is trimmed and compared without regard to case. The total then counts the
  // matches, 1, and not the 25 rows fetched.
  const Json found = parsed(call("list_merchants", R"({"page":1,"search":" ACME "})").json);
  ASSERT_EQ(found["merchants"].size(), 1u);
  EXPECT_EQ(found["merchants"][0]["legalName"], "Acme Holdings");
  EXPECT_EQ(found["total"], 1);

  struct Window {
    const char* payload;
    std::size_t count;
    bool has_next;
  };
  // Page 0 and size 0 are both raised to 1, giving one row with more to come. Size 24 leaves one
  // of the 25 rows for a next page. The largest page number puts the start near 4.29e12, beyond 32
  // bits, and must still give an empty page. The 24 hits for "shop" fill page 1 exactly, so page 2
  // is empty.
  const Window windows[] = {{R"({"page":0,"pageSize":0})", 1, true},
                            {R"({"page":1,"pageSize":24})", 24, true},
                            {R"({"page":2,"pageSize":5000})", 0, false},
                            {R"({"page":4294967295,"pageSize":1000})", 0, false},
                            {R"({"page":2,"pageSize":24,"search":"shop"})", 0, false}};
  for (const auto& w : windows) {
    const Json p = parsed(call("list_merchants", w.payload).json);
    EXPECT_EQ(p["merchants"].size(), w.count) << w.payload;
    EXPECT_EQ(p["hasNext"], w.has_next) << w.payload;
  }
  // An answer without a data list counts as no rows and is not an error.
  fake.on("GET", "/v1/definitions/merchants/rows").reply(200, R"({"rows":[]})");
  EXPECT_EQ(call("list_merchants", R"({"page":1})").json, R"({"merchants":[],"total":0,"hasNext":false})");
}

// The pages byte for byte as the value of the whole answer gives them, which is how they were read
// before the rows were read from the text: repeated keys (the last one kept), escapes, rows and cells
// of other kinds, a number no 64-bit integer holds, answers without rows, searches and the edges of
// paging.
TEST_F(MerchantCommands, ListAnswersThePagesOfTheWholeAnswer) {
  struct Case {
    const char* answer;
    const char* payload;
  };
  // Two ordinary rows that differ in which cells they have: r2 has no m1, so its name must come
  // from the legal name.
  const char* const two = R"({"data":[{"id":"r1","cells":{"m1":" Acme ","m2":"Acme LLC","m3":"a@acme.test",)"
                          R"("m6":"712","m9":"$1,200.50","m8":"a, b,,c","m10":"Ann","m4":"borrower"}},)"
                          R"({"id":"r2","cells":{"m2":"Beta","m6":"712.9","m5":"verified"}}]})";
  // Entries that are not objects, an id that is a number, cells given as a list, a row without an
  // id, and cells that are numbers, null or blank.
  const char* const odd = R"({"data":[7,null,{"id":5,"cells":[]},{"cells":{"m2":"No id"}},)"
                          R"({"id":"x","cells":{"m2":3,"m1":null}},{"id":"y","cells":{"m2":"  "}}]})";
  // No expected text is written here: the loop works it out from the same answer, so a new case
  // needs just an answer and a payload. The last answer is cut off in the middle of its list and
  // must make the command fail.
  const Case cases[] = {
      {two, R"({"page":1})"},
      {two, R"({"page":1,"search":"acme","pageSize":1})"},
      {two, R"({"page":1,"search":" ACME.TEST "})"},
      {two, R"({"page":2,"pageSize":1})"},
      {two, R"({"page":0,"pageSize":0})"},
      {two, R"({"page":3,"pageSize":1})"},
      {two, R"({"page":4294967295,"pageSize":4294967295})"},
      {two, R"({"page":1,"search":"  "})"},
      {two, R"({"page":1,"search":"nobody"})"},
      {R"({"data":[{"id":"r1","cells":{"m2":"First","m2":"Second","m3":"x@y","m3":5}}]})", R"({"page":1})"},
      {R"({"data":[{"id":"a","cells":{"m2":"Old"},"id":"b","cells":{"m2":"New"}}]})", R"({"page":1})"},
      {R"({"data":[{"id":"r\u0031","cells":{"m\u0032":"Caf\u00e9 \"Q\"","m1":"line\nbreak"}}]})",
       R"({"page":1,"search":"CAFÉ"})"},
      {odd, R"({"page":1})"},
      {odd, R"({"page":1,"search":"no id"})"},
      {R"({"data":[{"id":"r1","cells":{"m2":"Wide","n":123456789012345678901234567890}}]})", R"({"page":1})"},
      {R"({"data":[{"id":"a"}],"data":[{"id":"b","cells":{"m2":"B"}}]})", R"({"page":1})"},
      {R"({"data":[{"id":"r","cells":{"m2":"x"},"extra":{"a":[1,2,{"b":null}]},"archived":true}]})",
       R"({"page":1})"},
      {R"({"data":{"id":"a"}})", R"({"page":1})"},
      {R"([{"id":"a"}])", R"({"page":1})"},
      {"", R"({"page":1})"},
      {"null", R"({"page":1})"},
      {R"({"data":[]})", R"({"page":2})"},
      {R"({"data":[)", R"({"page":1})"},
  };
  std::vector<records::DefinitionColumn> columns;
  // The columns are taken from the same answer the fixture gives the command, so both sides map
  // the cells alike.
  const auto pages = records::from_value<std::vector<records::BoardDefinition>>(parsed(record_pages_answer())["data"]);
  ASSERT_TRUE(pages);
  for (const auto& page : *pages)
    if (page.key == "merchants") columns = page.columns;
  const MerchantColumns map(columns);
  for (const auto& c : cases) {
    fake.on("GET", "/v1/definitions/merchants/rows").reply(200, c.answer);
    const Answer got = call("list_merchants", c.payload);
    // An empty body is treated as null, which gives an empty page; it has to be set apart here
    // because it is not valid JSON to parse.
    const auto whole = std::string_view(c.answer).empty() ? Result<Json>(Json()) : json::parse(c.answer);
    // If the whole answer does not parse, there is no page to compare, and the command must fail
    // as well.
    if (!whole) {
      EXPECT_FALSE(got.ok) << c.answer;
      continue;
    }
    const Json payload = parsed(c.payload);
    // Left unset when the payload lacks them, so that merchant_page applies its own handling of a
    // missing search or size.
    std::optional<std::string> search;
    if (payload.contains("search")) search = payload["search"].get<std::string>();
    std::optional<uint32_t> size;
    if (payload.contains("pageSize")) size = payload["pageSize"].get<uint32_t>();
    // Compared as text and not as parsed values, so member order and the way numbers are written
    // count too.
    EXPECT_EQ(got.json, records::to_text(merchant_page(*whole, map, payload["page"].get<uint32_t>(), search, size)))
        << c.answer << " " << c.payload;
  }
}

// The steps share one fake server, so last_request has to be read right after the call it belongs
// to.
TEST_F(MerchantCommands, CreateReadAndSave) {
  fake.on("POST", "/v1/definitions/merchants/rows")
      .reply(200, R"({"data":{"id":"m9","cells":{"m1":"Acme","m6":"712"}}})");
  const Answer created =
      call("create_merchant", R"({"input":{"display_name":"Acme","credit_score":712,"submission_url":"https://x"}})");
  ASSERT_TRUE(created.ok) << created.json;
  // The number is sent as text, and submission_url goes into m7, the application_url column.
  EXPECT_EQ(fake.last_request()->body, R"({"cells":{"m1":"Acme","m6":"712","m7":"https://x"}})");
  const Json merchant = parsed(created.json);
  // The record is built from the row the server returns and not from the input, hence the id m9.
  // It has the full 59 members although the row has two cells.
  EXPECT_EQ(merchant.size(), 59u);
  EXPECT_EQ(merchant["isActive"], true);
  EXPECT_EQ(merchant["creditScore"], 712);
  EXPECT_EQ(merchant["id"], "m9");

  // A reply whose row is not wrapped in data is accepted too. With both names given, each goes to
  // its own column.
  fake.on("POST", "/v1/definitions/merchants/rows").reply(200, R"({"id":"m10","cells":{}})");
  EXPECT_TRUE(call("create_merchant", R"({"input":{"display_name":"N","legal_name":"N LLC"}})").ok);
  EXPECT_EQ(fake.last_request()->body, R"({"cells":{"m1":"N","m2":"N LLC"}})");

  // The id is trimmed before it goes into the path, and the email cell is trimmed when read.
  fake.on("GET", "/v1/definitions/merchants/rows/42").reply(200, R"({"data":{"id":"42","cells":{"m3":" a@b.c "}}})");
  const Json read = parsed(call("get_merchant", R"({"id":" 42 "})").json);
  EXPECT_EQ(read["email"], "a@b.c");

  // The slash is escaped, so the id "a/.." stays one path segment and cannot lead to another path.
  // A reply that is not a row gives a merchant with an empty id, not an error.
  fake.on("GET", "/v1/definitions/merchants/rows/a%2F..").reply(200, "[]");
  EXPECT_EQ(parsed(call("get_merchant", R"({"id":" a/.. "})").json)["id"], "");

  // Just the changed field is sent, so the row's other cells are not part of the request.
  fake.on("PATCH", "/v1/definitions/merchants/rows/42").reply(200, R"({"data":{"id":"42","cells":{"m5":"pending"}}})");
  const Json saved = parsed(call("save_merchant", R"({"merchantId":"42 ","patch":{"kyc_status":"pending"}})").json);
  EXPECT_EQ(saved["kycStatus"], "pending");
  EXPECT_EQ(fake.last_request()->body, R"({"cells":{"m5":"pending"}})");

  // Clears the log so that the count below covers this call alone: the definitions are read, and
  // no PATCH follows.
  fake.clear_requests();
  EXPECT_EQ(call("save_merchant", R"({"merchantId":"42","patch":{"city":"x"}})").json,
            R"("The “city” column has been removed from this workspace's Merchants page, so that edit has nowhere )"
            R"(to be stored.")");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(MerchantCommands, ClassifyInBatchesCountingEveryBatchsFailures) {
  std::string ids = "[";
  // Each id gets a leading blank, so the first row sent proves that ids are trimmed: " 0" goes out
  // as "0".
  for (int i = 0; i < 2500; ++i) ids += std::string(i ? "," : "") + "\" " + std::to_string(i) + "\"";
  ids += "]";
  // The first two batches succeed and the third reports a failure, so a result taken from the
  // first batch alone would miss it.
  fake.on("PATCH", "/v1/definitions/merchants/cells")
      .reply(200, R"({"data":{}})")
      .times(2)
      .reply(200, R"({"data":{"failed":[{"id":"7","error":"locked"}]}})");
  const Answer result =
      call("bulk_set_merchant_classification", R"({"ids":)" + ids + R"(,"classification":"borrower"})");
  // Succeeded is requested minus failed, 2500 - 1 = 2499, summed over the batches.
  EXPECT_EQ(result.json, R"({"requested":2500,"succeeded":2499,"failed":1,"failures":[{"id":"7","message":"locked"}]})");
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 4u);
  // 2500 ids split into 1000, 1000 and 500. The index is shifted by one because the first request
  // reads the definitions.
  const std::size_t sizes[] = {1000, 1000, 500};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(parsed(sent[i + 1].body)["rows"].size(), sizes[i]);
  EXPECT_EQ(parsed(sent[1].body)["rows"][0], parsed(R"({"id":"0","cells":{"m4":"borrower"}})"));

  // Every entry in failed counts, whatever its shape, which makes four failures for three ids;
  // succeeded stops at 0 instead of going below. An id that is not text becomes empty, a missing
  // error gets the standard sentence, and an empty error stays empty.
  fake.on("PATCH", "/v1/definitions/merchants/cells")
      .reply(200, R"({"data":{"failed":[{"id":"1"},5,{"id":2,"error":""},{"id":"3"}]}})");
  EXPECT_EQ(call("bulk_set_merchant_classification", R"({"ids":["1","2","3"],"classification":"prospect"})").json,
            R"({"requested":3,"succeeded":0,"failed":4,"failures":[{"id":"1","message":"the service refused this )"
            R"(row"},{"id":"","message":"the service refused this row"},{"id":"","message":""},{"id":"3",)"
            R"("message":"the service refused this row"}]})");
}

TEST_F(MerchantCommands, KycAndBulkDelete) {
  fake.on("PATCH", "/v1/definitions/merchants/rows/9").reply(200, R"({"data":{"id":"9","cells":{"m5":"verified"}}})");
  const Json kyc = parsed(call("set_merchant_kyc", R"({"id":" 9 ","status":"verified"})").json);
  EXPECT_EQ(kyc["kycStatus"], "verified");
  EXPECT_EQ(fake.last_request()->body, R"({"cells":{"m5":"verified"}})");
  // The page has no expiry column, so the call is refused after the definitions are read and
  // before anything is saved. The status is not stored without its date.
  fake.clear_requests();
  EXPECT_EQ(call("set_merchant_kyc", R"({"id":"9","status":"verified","expiresAt":"2026-01-31"})").json,
            R"("The merchants page has no KYC expiry column to set.")");
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.clear_requests();
  // An entry is a failure when its ok is false; "no" and the bare 7 do not count. That leaves 4 -
  // 1 = 3 succeeded.
  fake.on("POST", "/v1/definitions/merchants/rows/delete")
      .reply(200, R"({"data":{"results":[{"ok":true,"rowId":"12"},{"ok":false,"rowId":"9"},{"ok":"no"},7]}})");
  EXPECT_EQ(call("bulk_delete_merchants", R"({"ids":["12"," 9 ","x","y"]})").json,
            R"({"requested":4,"succeeded":3,"failed":1,"failures":[{"id":"9","message":"the service refused this row"}]})");
  const auto sent = fake.requests();
  // A single request, as deleting needs ids but no columns. The ids are trimmed here too.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"ids":["12","9","x","y"]})");
  // A reply without results is taken as full success.
  fake.on("POST", "/v1/definitions/merchants/rows/delete").reply(200, "{}");
  EXPECT_EQ(call("bulk_delete_merchants", R"({"ids":["1"]})").json,
            R"({"requested":1,"succeeded":1,"failed":0,"failures":[]})");
}

TEST_F(MerchantCommands, CallsRefusedBeforeAnythingIsSent) {
  fake.clear_requests();
  // The cases also fix the order of the checks. An empty id is reported before a bad patch or KYC
  // status, while a bad classification is reported before an empty selection. Classification and
  // status must match exactly, including case and blanks. One blank id refuses the whole
  // selection, and a name that is not text counts as missing.
  const Refusal cases[] = {
      {"get_merchant", R"({"id":"  "})", "That merchant row has no id."},
      {"create_merchant", R"({"input":[]})", "The new merchant was not a set of fields."},
      {"create_merchant", R"({"input":{"name":7}})", "A merchant needs its name."},
      {"create_merchant", R"({"input":{"name":" ","display_name":null}})", "A merchant needs its name."},
      {"save_merchant", R"({"merchantId":"","patch":7})", "That merchant row has no id."},
      {"save_merchant", R"({"merchantId":"1","patch":[]})", "That edit was not a set of fields."},
      {"save_merchant", R"({"merchantId":"1","patch":{}})", "Nothing was changed."},
      {"bulk_set_merchant_classification", R"({"ids":[],"classification":"Borrower"})",
       "That is not a classification this app has."},
      {"bulk_set_merchant_classification", R"({"ids":[],"classification":" borrower"})",
       "That is not a classification this app has."},
      {"bulk_set_merchant_classification", R"({"ids":[],"classification":"borrower"})", "Nothing is selected."},
      {"bulk_set_merchant_classification", R"({"ids":["12"," "],"classification":"borrower"})",
       "One of the selected rows has no usable id."},
      {"set_merchant_kyc", R"({"id":"","status":"bad"})", "That merchant row has no id."},
      {"set_merchant_kyc", R"({"id":"1","status":"Verified"})", "That is not a KYC status this app has."},
      {"bulk_delete_merchants", R"({"ids":[]})", "Nothing is selected."},
      {"bulk_delete_merchants", R"({"ids":["1",""]})", "One of the selected rows has no usable id."},
      {"bulk_delete_merchants", R"({"ids":"1"})", "invalid args `ids` for command `bulk_delete_merchants`: ..."},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
}

}  // namespace
}  // namespace vantrel::features::merchants::testing
