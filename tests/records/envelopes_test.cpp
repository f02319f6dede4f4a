/*
 * Checks the wrappers that service answers arrive in, and the small bodies inside them, by reading
 * short JSON texts with the text reader. The main question is what counts as absent: some wrappers
 * read a missing part as none or zero, while others refuse it. Failure messages are compared
 * whole, including the column.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "records/envelopes.hpp"

namespace vantrel::records {
namespace {

// Reduces a read to one string, so success and failure can share a table column.
template <class T>
std::string outcome(std::string_view text) {
  auto r = from_text<T>(text);
  return r ? "ok" : r.error().message;
}

TEST(Envelopes, AppServiceData) {
  struct Case { const char* text; const char* outcome; };
  // The wrapper ignores unknown keys such as pagination but matches names by case, so "Data" does
  // not count as data. The array form [[1]] has the list as its single element.
  const Case cases[] = {
      {R"({"data":[]})", "ok"},
      {R"({"data":[1],"pagination":{}})", "ok"},
      {R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 18"},
      {R"({"Data":[]})", "missing field `data` at line 1 column 11"},
      {"null", "invalid type: null, expected struct Data at line 1 column 4"},
      {R"({"data":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"([[1]])", "ok"},
      {R"([])", "invalid length 0, expected struct Data with 1 element at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<Data<std::vector<int64_t>>>(c.text), c.outcome) << c.text;
  // The call-script list carries an optional list: absent or null reads as none.
  EXPECT_FALSE(from_text<Data<std::optional<std::vector<Json>>>>("{}")->data);
  EXPECT_FALSE(from_text<Data<std::optional<std::vector<Json>>>>(R"({"data":null})")->data);
  // The object form may leave data out, but the array form has no default for that position and
  // needs the element even when it is optional.
  EXPECT_EQ(outcome<Data<std::optional<std::vector<Json>>>>("[]"),
            "invalid length 0, expected struct Data with 1 element at line 1 column 2");
}

TEST(Envelopes, CrmEnvelopesReadNoneWithoutData) {
  EXPECT_FALSE(from_text<CrmEnvelope<std::vector<Json>>>("{}")->data);
  EXPECT_FALSE(from_text<CrmEnvelope<std::vector<Json>>>(R"({"data":null})")->data);
  // Unlike the envelopes above, this one requires data, so an empty object is an error.
  EXPECT_EQ(outcome<AppEnvelope<StartData>>("{}"), "missing field `data` at line 1 column 2");
  auto paged = from_text<PagedEnvelope<Json>>(R"({"data":{"users":[{"id":1}]},"pagination":{"total":250}})");
  ASSERT_TRUE(paged);
  EXPECT_EQ(paged->pagination->total, 250);
  EXPECT_EQ(paged->data->users->size(), 1u);
  // Neither of the two fields has a default, so one null does not make up for the missing second
  // element.
  EXPECT_EQ(outcome<PagedEnvelope<Json>>("[null]"), "invalid length 1, expected struct Envelope with 2 elements at line 1 column 6");
}

TEST(Envelopes, SmallAnswers) {
  EXPECT_EQ(from_text<Count>("{}")->count, 0);
  EXPECT_EQ(from_text<Count>("[]")->count, 0);
  EXPECT_EQ(from_text<Count>("[4]")->count, 4);
  // The default covers absence only. A null that is present is read as a number and refused.
  EXPECT_EQ(outcome<Count>(R"({"count":null})"), "invalid type: null, expected i64 at line 1 column 13");
  auto map = from_text<CountMap>(R"({"a":1,"a":3,"b":2})");
  ASSERT_TRUE(map);
  // Map keys may repeat and the last one wins, while a repeated record field, as in the StartData
  // case below, is an error.
  EXPECT_EQ(map->at("a"), 3);
  EXPECT_EQ(outcome<CountMap>("[]"), "invalid type: sequence, expected a map at line 1 column 1");
  EXPECT_EQ(outcome<CountMap>(R"({"a":1.5})"), "invalid type: floating point `1.5`, expected i64 at line 1 column 8");
  EXPECT_EQ(outcome<StartData>(R"({"redirectUrl":"a","redirectUrl":"b"})"), "duplicate field `redirectUrl` at line 1 column 33");
}

TEST(Envelopes, PairWithAccount) {
  // The session's keys sit beside account, and a null account is enough to satisfy the required
  // key.
  auto ok = from_text<PairWithAccount>(R"({"account":null,"accessToken":"a","refreshToken":"r","expiresIn":60})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->session.refreshToken, "r");
  EXPECT_EQ(outcome<PairWithAccount>(R"({"account":null,"accessToken":"a","refreshToken":"r"})"),
            "missing field `expiresIn` at line 1 column 53");
  EXPECT_EQ(outcome<PairWithAccount>(R"({"accessToken":"a","refreshToken":"r","expiresIn":60})"),
            "missing field `account` at line 1 column 53");
}

TEST(Envelopes, ErrorBody) {
  auto empty = from_text<ErrorBody>("{}");
  ASSERT_TRUE(empty);
  // Both parts are optional, so an error body with neither is still read and leaves the caller to
  // handle the gaps.
  EXPECT_FALSE(empty->message);
  EXPECT_FALSE(empty->reference_code);
  auto answer = from_text<ErrorAnswer>(R"({"error":{"message":"Nope","reference_code":"R1"}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error->reference_code, "R1");
  // Optional fields still count as places in the array form, so one element out of two is too
  // short.
  EXPECT_EQ(outcome<ErrorBody>(R"(["m"])"), "invalid length 1, expected struct ErrorBody with 2 elements at line 1 column 5");
}

}  // namespace
}  // namespace vantrel::records
