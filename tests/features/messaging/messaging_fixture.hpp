#pragma once

// A signed-in application with the messaging commands registered, against the fake platform.

#include <gtest/gtest.h>

#include "features/messaging/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::messaging::testing {

using vantrel::testing::Answer;
using vantrel::testing::FakePlatform;
using vantrel::testing::sentence;

class MessagingTest : public vantrel::testing::FeatureTest<register_commands> {};

}  // namespace vantrel::features::messaging::testing
