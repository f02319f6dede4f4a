#pragma once

// The definitions area's commands on a signed-in application against the fake platform.

#include "features/definitions/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::definitions::testing {

using vantrel::testing::Answer;
using vantrel::testing::RecordedRequest;

// An answer with its members out of order, and the same answer as the page gets it back.
inline constexpr const char* kWhole = R"({"z":1,"data":{"b":2,"a":1}})";
inline constexpr const char* kSorted = R"({"data":{"a":1,"b":2},"z":1})";

class PagesTest : public vantrel::testing::FeatureTest<register_commands> {};

}  // namespace vantrel::features::definitions::testing
