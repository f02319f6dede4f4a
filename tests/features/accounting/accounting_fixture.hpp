#pragma once

// The accounting commands on a signed-in application against the fake platform, and one runner for
// tables of calls: each row names the requests it must send, in order, or the sentence that refuses it
// before anything is sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "features/accounting/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::accounting::testing {

struct Sent {
  const char* method;
  const char* path;
  const char* query;
  const char* body;  // nullptr: no body at all
};

struct CallCase {
  const char* command;
  const char* payload;
  std::vector<Sent> sent;     // every request, in order; empty when refused
  const char* error = nullptr;  // the refusal's whole sentence
};

class AccountingTest : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // Answers every request of the rows with `answer`, then checks each row.
  void expect_calls(const std::vector<CallCase>& cases, const std::string& answer) {
    for (const auto& c : cases)
      for (const auto& s : c.sent) fake.on(s.method, s.path).reply(200, answer);
    for (const auto& c : cases) {
      const std::string what = std::string(c.command) + " " + c.payload;
      fake.clear_requests();
      const auto reply = call(c.command, c.payload);
      if (c.error) {
        EXPECT_FALSE(reply.ok) << what;
        EXPECT_EQ(reply.json, json::write(Json(c.error))) << what;
      } else {
        EXPECT_TRUE(reply.ok) << what << ": " << reply.json;
      }
      const auto requests = fake.requests();
      ASSERT_EQ(requests.size(), c.sent.size()) << what;
      for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, c.sent[i].method) << what;
        EXPECT_EQ(requests[i].path, c.sent[i].path) << what;
        EXPECT_EQ(requests[i].query, c.sent[i].query) << what;
        EXPECT_EQ(requests[i].body, c.sent[i].body ? c.sent[i].body : "") << what;
      }
    }
  }
};

// A file's bytes as the JSON array the interface sends.
inline std::string bytes_of(std::string_view text) {
  std::string out = "[";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(static_cast<unsigned char>(text[i]));
  }
  return out + "]";
}

}  // namespace vantrel::features::accounting::testing
