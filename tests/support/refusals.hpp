#pragma once

// The table-driven check that calls are refused before anything reaches the platform.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "shell/command_table.hpp"
#include "support/fake_platform.hpp"
#include "support/invoke.hpp"

namespace vantrel::testing {

struct Refusal {
  std::string command;
  std::string payload;
  // The refusal's sentence; one ending in "..." gives only its beginning; empty accepts any refusal.
  std::string sentence;
};

// Runs each call through the dispatcher and checks that it is refused with its sentence and that the
// fake platform has received nothing so far.
inline void expect_refused_before_sending(const shell::CommandTable& table, shell::App& app,
                                          const FakePlatform& fake, std::span<const Refusal> cases) {
  for (const auto& c : cases) {
    const Answer answer = invoke(table, app, c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.payload;
    if (c.sentence.empty()) continue;
    const std::string_view sentence(c.sentence);
    // The sentence as the page receives it, in JSON quotes; a row writes any escapes it needs itself.
    if (sentence.ends_with("...")) {
      const std::string start = "\"" + std::string(sentence.substr(0, sentence.size() - 3));
      EXPECT_TRUE(answer.json.starts_with(start)) << c.command << " " << c.payload << ": " << answer.json;
    } else {
      EXPECT_EQ(answer.json, "\"" + std::string(sentence) + "\"") << c.command << " " << c.payload;
    }
    EXPECT_TRUE(fake.requests().empty()) << c.command << " " << c.payload;
  }
}

}  // namespace vantrel::testing
