/*
 * Checks how the answers of successive batches are folded into one, starting from a null Json that
 * takes the first non-null answer whole.
 */
#include "features/definitions/batch_answers.hpp"

#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::features::definitions {
namespace {

Json value_of(const char* text) {
  return json::parse(text).value_or(Json());
}

TEST(MergeBatchAnswers, CombinesOnlyWhatBothDataObjectsHold) {
  struct Case {
    const char* first;
    const char* second;
    const char* merged;
  };
  // Whole numbers add up (100 + 20 = 120) and lists are joined, while a key found only in the
  // later answer, such as extra, is dropped. A number that is not an int64_t counts as zero: 1.5
  // and 1 give 1. For other pairs the earlier value stays.
  const Case cases[] = {
      {R"({"data":{"requested":100,"changed":98,"failed":2,"results":[1,2]}})",
       R"({"data":{"requested":20,"changed":20,"failed":0,"results":[3],"extra":5},"x":1})",
       R"({"data":{"changed":118,"failed":2,"requested":120,"results":[1,2,3]}})"},
      {"null", R"({"data":{"n":1},"x":2})", R"({"data":{"n":1},"x":2})"},
      {R"({"data":{"n":1.5,"m":2}})", R"({"data":{"n":1,"m":0.5}})", R"({"data":{"m":2,"n":1}})"},
      {R"({"data":{"n":18446744073709551615}})", R"({"data":{"n":1}})", R"({"data":{"n":1}})"},
      {R"({"data":{"n":"a","l":[1]}})", R"({"data":{"n":"b","l":2}})", R"({"data":{"l":[1],"n":"a"}})"},
      {R"({"data":[1]})", R"({"data":{"n":1}})", R"({"data":[1]})"},
      {R"({"data":{"n":1}})", "[5]", R"({"data":{"n":1}})"},
  };
  for (const auto& c : cases) {
    Json merged;
    merge_batch_answers(merged, value_of(c.first));
    merge_batch_answers(merged, value_of(c.second));
    EXPECT_EQ(json::write(merged), c.merged) << c.first << " + " << c.second;
  }
}

}  // namespace
}  // namespace vantrel::features::definitions
