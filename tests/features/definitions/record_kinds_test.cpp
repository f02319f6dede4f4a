/*
 * Checks how a record kind word becomes a collection key: four words map to a different name,
 * other words of letters, digits, hyphens or underscores pass through unchanged, and empty or
 * otherwise spelled words give nullopt.
 */
#include "features/definitions/record_kinds.hpp"

#include <gtest/gtest.h>

namespace vantrel::features::definitions {
namespace {

TEST(RecordKinds, Collection) {
  struct Case {
    const char* word;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"facility", "deals"}, {"capital_source", "lenders"},
      {"lead", "leads"},     {"counterparty", "merchants"},
      {"lender", "lender"},  {"deal", "deal"},
      {"Deals", "Deals"},    {"custom-key_2", "custom-key_2"},
      {"", std::nullopt},    {"a b", std::nullopt},
      {"a/b", std::nullopt}, {"a.b", std::nullopt},
      {"é", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(record_kind_collection(c.word), c.out) << c.word;
}

}  // namespace
}  // namespace vantrel::features::definitions
