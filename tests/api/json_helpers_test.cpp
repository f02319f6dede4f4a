/*
 * Checks two helpers for loosely shaped JSON: one unwraps an answer's data member, the other reads
 * a string member trimmed.
 */
#include <gtest/gtest.h>

#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "core/json/values.hpp"
#include "core/json/write.hpp"

namespace vantrel::api {
namespace {

using json::json_trimmed_str;

TEST(JsonHelpers, TakeData) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A data member wins even when it is null; a value without one, arrays and numbers included,
  // comes back whole.
  const Case cases[] = {
      {R"({"data":null,"x":1})", "null"},
      {R"({"data":[1]})", "[1]"},
      {"[1]", "[1]"},
      {R"({"pagination":{}})", R"({"pagination":{}})"},
      {"5", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write(take_data(*json::parse(c.in))), c.out) << c.in;
}

TEST(JsonHelpers, TrimmedString) {
  // The padding holds a no-break space and a tab, and both must go.
  const Json obj = *json::parse("{\"n\":12,\"s\":\" \\u00a0Ada\\t \",\"z\":null}");
  EXPECT_EQ(json_trimmed_str(obj, "s"), "Ada");
  EXPECT_EQ(json_trimmed_str(obj, "n"), "");
  EXPECT_EQ(json_trimmed_str(obj, "z"), "");
  EXPECT_EQ(json_trimmed_str(obj, "missing"), "");
}

}  // namespace
}  // namespace vantrel::api
