#pragma once

// A signed-in application with the conversation commands registered, against the fake platform.

#include "features/conversations/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::conversations::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;

class ConversationsTest : public vantrel::testing::FeatureTest<register_commands> {};

}  // namespace vantrel::features::conversations::testing
