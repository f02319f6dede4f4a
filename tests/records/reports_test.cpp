/*
 * Checks which report answers are accepted and what their missing fields become. The main table
 * asks just whether a value reads, giving "ok" or the failure text, because it is about shape and
 * not content. Defaults are then looked at field by field. Rows get a test of their own with the
 * text reader, since parsing to a value first would merge repeated keys before the record reader
 * saw them.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "features/reports/records.hpp"
#include "records/record_cases.hpp"

namespace vantrel::records {
namespace {

using testing::value_outcome;

TEST(ReportRecords, ReadingRules) {
  struct Case {
    const char* text;
    // The pointer carries the record type, so one loop can cover the catalogue, view, result and
    // share records.
    std::string (*read)(std::string_view);
    const char* outcome;
  };
  // For integer fields a missing key and a null differ: view 1 may leave out owner_user_id, but
  // view 2 fails by sending null. A view's definition takes null, a string or an array alike.
  // Result rows must be objects, so `[1]` and null are refused. In array form the elements must
  // reach the last required field: `["k","l"]` stops before kind and fails, `["k","l","number"]`
  // passes with three of six, and a share needs nothing but its id. Nine elements are too many for
  // a share.
  const Case cases[] = {
      {R"({})", value_outcome<AppReportCatalogue>, "missing field `sources`"},
      {R"({"sources":[]})", value_outcome<AppReportCatalogue>, "ok"},
      {R"({"sources":[{"key":"deals","fields":[{"key":"amount"}]}]})", value_outcome<AppReportCatalogue>,
       "missing field `kind`"},
      {R"({"sources":[{"key":"deals","fields":[{"key":"amount","kind":"money"}]}],"max_rows":1.5})",
       value_outcome<AppReportCatalogue>, "invalid type: floating point `1.5`, expected i64"},
      {R"(7)", value_outcome<AppReportCatalogue>,
       "invalid type: integer `7`, expected struct AppReportCatalogue"},
      {R"({"views":[{"id":1},{"id":2,"owner_user_id":null}]})", value_outcome<AppReportViews>,
       "invalid type: null, expected i64"},
      {R"({"views":[{"id":1,"definition":null},{"id":2,"definition":"x"},{"id":3,"definition":[1]}]})",
       value_outcome<AppReportViews>, "ok"},
      {R"({"view":{}})", value_outcome<AppReportViewSaved>, "missing field `id`"},
      {R"({})", value_outcome<AppReportResult>, "ok"},
      {R"([])", value_outcome<AppReportResult>, "ok"},
      {R"({"rows":[[1]]})", value_outcome<AppReportResult>, "invalid type: sequence, expected a map"},
      {R"({"rows":[null]})", value_outcome<AppReportResult>, "invalid type: null, expected a map"},
      {R"({"columns":[null]})", value_outcome<AppReportResult>, "invalid type: null, expected a string"},
      {R"({"view":{"id":1}})", value_outcome<AppReportRun>, "missing field `result`"},
      {R"({"result":{}})", value_outcome<AppReportPreview>, "ok"},
      {R"({"shares":[{"id":1,"revoked_at":null}]})", value_outcome<AppReportShares>, "ok"},
      {R"({"shares":[{"id":1,"view_count":"2"}]})", value_outcome<AppReportShares>,
       "invalid type: string \"2\", expected i64"},
      {R"({"token":"t"})", value_outcome<AppReportSharePublished>, "missing field `share`"},
      {R"(["k","l"])", value_outcome<AppReportField>,
       "invalid length 2, expected struct AppReportField with 6 elements"},
      {R"(["k","l","number"])", value_outcome<AppReportField>, "ok"},
      {R"([])", value_outcome<AppReportChoice>,
       "invalid length 0, expected struct AppReportChoice with 2 elements"},
      {R"([[]])", value_outcome<AppReportCatalogue>, "ok"},
      {R"([])", value_outcome<AppReportViews>,
       "invalid length 0, expected struct AppReportViews with 1 element"},
      {R"([{"id":1}])", value_outcome<AppReportRun>,
       "invalid length 1, expected struct AppReportRun with 2 elements"},
      {R"([1])", value_outcome<AppReportShare>, "ok"},
      {R"([1,2,"l",null,null,null,3,null,4])", value_outcome<AppReportShare>,
       "invalid length 9, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;
}

TEST(ReportRecords, Defaults) {
  auto field = from_value<AppReportField>(*json::parse(R"({"key":"k","kind":"text"})"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->label, "");
  EXPECT_FALSE(field->identifying);
  // The share is given with its id alone, so the remaining values come from defaults: zero for the
  // numbers, empty for the times and the token.
  auto share = from_value<AppReportSharePublished>(*json::parse(R"({"share":{"id":5}})"));
  ASSERT_TRUE(share);
  EXPECT_EQ(share->share.view_id, 0);
  EXPECT_EQ(share->share.view_count, 0);
  EXPECT_FALSE(share->share.created_at);
  EXPECT_FALSE(share->share.revoked_at);
  EXPECT_EQ(share->token, "");
  // The unknown color key is ignored and does not fail the read.
  auto view = from_value<AppReportView>(*json::parse(R"({"id":3,"color":"red"})"));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->owner_user_id, 0);
  // A definition that was not sent is a JSON null, so code using it must allow for that and not
  // expect an object.
  EXPECT_TRUE(view->definition.is_null());
}

// A row is only proved to be an object: one with a repeated key is still a row.
TEST(ReportRecords, ARowWithARepeatedKeyIsStillARow) {
  // The empty object also counts as a row, hence two rows.
  auto result = from_text<AppReportResult>(R"({"columns":["a"],"rows":[{"a":1,"a":2},{}],"truncated":true})");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->rows.size(), 2u);
  EXPECT_TRUE(result->truncated);
}

}  // namespace
}  // namespace vantrel::records
