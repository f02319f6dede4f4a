#pragma once

// The table-driven check that calls are refused before anything reaches the platform.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json/write.hpp"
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
    // The page receives the sentence as a JSON string, quotes and backslashes escaped.
    if (sentence.ends_with("...")) {
      std::string start = json::write(Json(std::string(sentence.substr(0, sentence.size() - 3))));
      start.pop_back();
      EXPECT_TRUE(answer.json.starts_with(start)) << c.command << " " << c.payload << ": " << answer.json;
    } else {
      EXPECT_EQ(answer.json, json::write(Json(std::string(sentence)))) << c.command << " " << c.payload;
    }
    EXPECT_TRUE(fake.requests().empty()) << c.command << " " << c.payload;
  }
}

}  // namespace vantrel::testing
