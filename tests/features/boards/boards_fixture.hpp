#pragma once

// The boards area's commands on a signed-in application against the fake platform.

#include <gtest/gtest.h>

#include <string>

#include "core/json/reader.hpp"
#include "features/boards/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::boards::testing {

using vantrel::testing::Answer;
using vantrel::testing::Gives;
using vantrel::testing::Refusal;
using vantrel::testing::RelayCase;

class BoardsTest : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // The sentence a call fails with, without its JSON quotes; the test fails when the call succeeds.
  std::string failure(const std::string& command, const std::string& payload = "{}") {
    const Answer answer = call(command, payload);
    EXPECT_FALSE(answer.ok) << command << " " << payload << ": " << answer.json;
    auto text = json::parse(answer.json);
    return text && text->is_string() ? text->get<std::string>() : answer.json;
  }
};

}  // namespace vantrel::features::boards::testing
