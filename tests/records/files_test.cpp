/*
 * Pins how cloud file listings, file contents and the compliance settings are read and written.
 * Two tables pair a text with a reader and its exact outcome, and the tests beside them compare
 * the written JSON. File listings fill gaps with defaults, whereas the settings record demands all
 * of its keys. Unknown keys are accepted on reading and dropped on writing in both groups.
 */
#include "records/files.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/compliance/kyc.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::text_outcome;
using testing::value_outcome;

TEST(FileRecords, ReadingRules) {
  struct Case {
    const char* text;
    // Points at a reader for one record type, which lets the rows mix types.
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // Defaults stand in for missing keys, not for wrong values: a size given as "1024" or null is
  // refused, while {} is a valid page. DriveFile has eight fields, so a ninth element is too many.
  // PickedFile looks for data_b64, so the spelling dataB64 is ignored as unknown and the field
  // counts as missing. ExampleFile's description may be null, but in an array its place has to be
  // there.
  const Case cases[] = {
      {R"({})", value_outcome<DriveFilePage>, "ok"},
      {R"(null)", value_outcome<DriveFilePage>, "invalid type: null, expected struct DriveFilePage"},
      {R"({"files":[{"sizeBytes":"1024"}]})", value_outcome<DriveFilePage>,
       "invalid type: string \"1024\", expected i64"},
      {R"({"files":[{"sizeBytes":null}]})", value_outcome<DriveFilePage>, "invalid type: null, expected i64"},
      {R"(["a","b","c","d",1,"e","f","g","h"])", value_outcome<DriveFile>,
       "invalid length 9, expected fewer elements in array"},
      {R"([[],"t",1])", value_outcome<OneDriveFilePage>,
       "invalid length 3, expected fewer elements in array"},
      {R"({"name":"a","contentB64":""})", value_outcome<CloudFileBytes>, "missing field `contentType`"},
      {R"(["a","b"])", value_outcome<CloudFileBytes>,
       "invalid length 2, expected struct CloudFileBytes with 3 elements"},
      {R"({"name":"a","mime":"text/plain","dataB64":""})", value_outcome<PickedFile>,
       "missing field `data_b64`"},
      {R"(["a.txt","text/plain","aGk="])", value_outcome<PickedFile>, "ok"},
      {R"({"name":"a","contentBase64":"","description":null})", value_outcome<ExampleFile>, "ok"},
      {R"(["a",""])", value_outcome<ExampleFile>,
       "invalid length 2, expected struct ExampleFile with 3 elements"},
      {R"(["a","",null])", value_outcome<ExampleFile>, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(FileRecords, WrittenWithEveryKey) {
  // The "extra" key is unknown to the file record and must not reappear in the text written below.
  auto page = from_value<DriveFilePage>(*json::parse(R"({"files":[{"id":"f","name":"n","extra":1}]})"));
  ASSERT_TRUE(page);
  EXPECT_EQ(
      to_text(*page),
      R"({"files":[{"id":"f","name":"n","mimeType":"","modifiedTime":"","sizeBytes":0,"webViewLink":"","iconLink":"",)"
      R"("owner":""}],"nextPageToken":""})");
  // An empty object becomes a page with an empty list and an empty token, both written out.
  EXPECT_EQ(to_text(*from_value<DriveFilePage>(*json::parse("{}"))), R"({"files":[],"nextPageToken":""})");
  // webViewLink belongs to the other file record. Here it is an unknown key, so its value is
  // dropped and webUrl stays empty.
  auto one = from_value<OneDriveFile>(*json::parse(R"({"id":"o","webViewLink":"https://x"})"));
  ASSERT_TRUE(one);
  EXPECT_EQ(to_text(*one),
            R"({"id":"o","name":"","mimeType":"","modifiedTime":"","sizeBytes":0,"webUrl":"","owner":""})");
  auto bytes = from_value<CloudFileBytes>(*json::parse(R"(["a.pdf","application/pdf","JVBE"])"));
  ASSERT_TRUE(bytes);
  // Read from the array form but written as an object: to_text does not keep the form the input
  // had.
  EXPECT_EQ(to_text(*bytes), R"({"name":"a.pdf","contentType":"application/pdf","contentB64":"JVBE"})");
}

TEST(SuperKycSettings, ReadingRules) {
  struct Case {
    const char* text;
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // None of the eight settings has a default, so leaving out a single one fails. A bad value ends
  // the read before missing keys are looked for: the row with nsf_count 3.0 also lacks later keys,
  // yet it reports the floating point number. Even 3.0 does not pass as an integer. The one row
  // using text_outcome carries a line and column, since that reader works on the raw text.
  const Case cases[] = {
      {R"({"lender_deposit_min_minor":1,"unmatched_deposit_min_minor":2,"nsf_count":3,"nsf_window_days":4,)"
       R"("not_funding_words":[],"extra_lenders":[],"ignored_lenders":[]})",
       value_outcome<AppSuperKYCSettings>, "missing field `watch_terms`"},
      {R"({"lender_deposit_min_minor":1,"unmatched_deposit_min_minor":2,"nsf_count":3.0})",
       value_outcome<AppSuperKYCSettings>, "invalid type: floating point `3.0`, expected i64"},
      {R"({"lender_deposit_min_minor":1,"unmatched_deposit_min_minor":2,"nsf_count":"3"})",
       value_outcome<AppSuperKYCSettings>, "invalid type: string \"3\", expected i64"},
      {R"([1,2,3,4,[],[],[]])", value_outcome<AppSuperKYCSettings>,
       "invalid length 7, expected struct AppSuperKYCSettings with 8 elements"},
      {R"([1,2,3,4,[],[],[],[]])", value_outcome<AppSuperKYCSettings>, "ok"},
      {R"({"lender_deposit_min_minor":1,"unmatched_deposit_min_minor":2,"nsf_count":3,"nsf_window_days":4,)"
       R"("not_funding_words":[],"ignored_lenders":[],"watch_terms":[]})",
       text_outcome<AppSuperKYCSettings>, "missing field `extra_lenders` at line 1 column 157"},
      {R"({"lender_deposit_min_minor":null})", value_outcome<AppSuperKYCSettings>,
       "invalid type: null, expected i64"},
      {R"("s")", value_outcome<AppSuperKYCSettings>,
       "invalid type: string \"s\", expected struct AppSuperKYCSettings"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(SuperKycSettings, UnknownKeysAreNotSentOn) {
  // Keys are given out of order with one unknown among them. The -100 shows that reading checks
  // the type and not whether an amount is negative.
  auto s = from_value<AppSuperKYCSettings>(*json::parse(
      R"({"watch_terms":["x"],"color":"red","lender_deposit_min_minor":-100,"unmatched_deposit_min_minor":0,)"
      R"("nsf_count":3,"nsf_window_days":30,"not_funding_words":[],"extra_lenders":[],"ignored_lenders":[]})"));
  ASSERT_TRUE(s) << s.error().message;
  // The value form sorts its keys, so extra_lenders comes first and "color" is gone.
  EXPECT_EQ(
      json::write(to_value(*s)),
      R"({"extra_lenders":[],"ignored_lenders":[],"lender_deposit_min_minor":-100,"not_funding_words":[],)"
      R"("nsf_count":3,"nsf_window_days":30,"unmatched_deposit_min_minor":0,"watch_terms":["x"]})");
  // The text form of the same record follows declaration order. Both forms are pinned because
  // their bytes differ although the content is the same.
  EXPECT_EQ(
      to_text(*s),
      R"({"lender_deposit_min_minor":-100,"unmatched_deposit_min_minor":0,"nsf_count":3,"nsf_window_days":30,)"
      R"("not_funding_words":[],"extra_lenders":[],"ignored_lenders":[],"watch_terms":["x"]})");
}

}  // namespace
}  // namespace vantrel::records
