// A thread id that is empty or white space alone names no thread the workspace could list, so every
// command that works on one thread answers it as any thread the lookup cannot place, and sends
// nothing: not its own request, and not the thread list either.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/refusals.hpp"
#include "threads_fixture.hpp"

namespace vantrel::features::threads::testing {
namespace {

constexpr const char* kNoSuchThread = "That thread is not in this workspace.";

// `payload` holds "@" where the blank thread id goes.
struct BlankThreadCase {
  const char* command;
  const char* payload;
};

std::string with_thread_id(std::string_view payload, std::string_view id) {
  std::string out(payload);
  out.replace(out.find('@'), 1, id);
  return out;
}

TEST_F(ThreadsTest, ABlankThreadIdIsAThreadNotInThisWorkspaceAndNothingIsSent) {
  list_t1();
  const BlankThreadCase cases[] = {
      {"post_thread_message", R"({"threadId":"@","body":"hi"})"},
      {"edit_thread_message", R"({"threadId":"@","messageId":"m1","body":"hi"})"},
      // The thread is placed before the message or the user is looked at.
      {"edit_thread_message", R"({"threadId":"@","messageId":"","body":"hi"})"},
      {"pin_thread_message", R"({"threadId":"@","messageId":"m1","pinned":true})"},
      {"delete_thread_message", R"({"threadId":"@","messageId":"m1"})"},
      {"thread_unread_count", R"({"threadId":"@"})"},
      {"mark_thread_read", R"({"threadId":"@","lastMessageId":"m1"})"},
      {"list_thread_participants", R"({"threadId":"@"})"},
      {"add_thread_participant", R"({"threadId":"@","userId":"u1"})"},
      {"remove_thread_participant", R"({"threadId":"@","userId":" "})"},
      {"list_thread_messages", R"({"threadId":"@"})"},
      {"delete_thread", R"({"threadId":"@"})"},
      {"resolve_thread", R"({"threadId":"@"})"},
      {"archive_thread", R"({"threadId":"@"})"},
      {"reopen_thread", R"({"threadId":"@"})"},
  };
  std::vector<vantrel::testing::Refusal> refusals;
  for (const auto& c : cases)
    for (const char* blank : {"", "   ", "\\t\\u3000\\n"})
      refusals.push_back({c.command, with_thread_id(c.payload, blank), kNoSuchThread});
  vantrel::testing::expect_refused_before_sending(table, app, fake, refusals);
}

}  // namespace
}  // namespace vantrel::features::threads::testing
