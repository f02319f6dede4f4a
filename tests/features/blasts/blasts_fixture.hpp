#pragma once

// A signed-in application with the outreach commands registered, against the fake platform.

#include "features/blasts/commands.hpp"
#include "support/feature_test.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::blasts::testing {

using vantrel::testing::Answer;
using vantrel::testing::parsed;
using vantrel::testing::RecordedRequest;
using vantrel::testing::Refusal;

class BlastsTest : public vantrel::testing::FeatureTest<register_commands> {};

}  // namespace vantrel::features::blasts::testing
