#include <gtest/gtest.h>

#include "api/json_helpers.hpp"
#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::api {
namespace {

TEST(JsonHelpers, TakeData) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {R"({"data":null,"x":1})", "null"}, {R"({"data":[1]})", "[1]"}, {"[1]", "[1]"},
      {R"({"pagination":{}})", R"({"pagination":{}})"}, {"5", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(take_data(*json::parse(c.in))), c.out) << c.in;
}

TEST(JsonHelpers, TrimmedString) {
  const Json obj = *json::parse("{\"n\":12,\"s\":\" \\u00a0Ada\\t \",\"z\":null}");
  EXPECT_EQ(json_trimmed_str(obj, "s"), "Ada");
  EXPECT_EQ(json_trimmed_str(obj, "n"), "");
  EXPECT_EQ(json_trimmed_str(obj, "z"), "");
  EXPECT_EQ(json_trimmed_str(obj, "missing"), "");
}

TEST(JsonHelpers, RecordKindCollection) {
  struct Case { const char* word; std::optional<std::string> out; };
  const Case cases[] = {
      {"facility", "deals"}, {"capital_source", "lenders"}, {"lead", "leads"}, {"counterparty", "merchants"},
      {"lender", "lender"}, {"deal", "deal"}, {"Deals", "Deals"}, {"custom-key_2", "custom-key_2"},
      {"", std::nullopt}, {"a b", std::nullopt}, {"a/b", std::nullopt}, {"a.b", std::nullopt}, {"é", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(record_kind_collection(c.word), c.out) << c.word;
}

}  // namespace
}  // namespace vantrel::api
