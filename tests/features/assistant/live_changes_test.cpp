// The live-changes stream through the dispatcher against the fake platform: events reach the channel
// in order as they arrive, live_stop ends a running stream, and each way the stream can end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "features/assistant/commands.hpp"
#include "features/assistant/live_changes.hpp"
#include "support/channel_log.hpp"
#include "support/invoke.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::assistant {
namespace {

using vantrel::testing::ChannelLog;
using vantrel::testing::FakeStream;
using Message = ChannelLog::Message;

constexpr const char* kOnEvent = R"({"onEvent":"__CHANNEL__:7"})";

class LiveChanges : public ::testing::Test {
 protected:
  LiveChanges() {
    register_commands(table);
    env.sign_in("access", "refresh");
    env.fake.on("GET", "/v1/live").stream(200, live).header("Content-Type", "text/event-stream");
  }

  std::future<vantrel::testing::Answer> start_stream(bool listening = true) {
    return vantrel::testing::start(table, env.app, "live_changes", shell::Payload{std::string(kOnEvent)},
                          log.sender(listening));
  }

  static Message change(std::string tables) { return Message{7, R"({"kind":"tables","tables":)" + tables + "}"}; }

  shell::CommandTable table;
  ChannelLog log;  // outlives the app, whose pool may still hold a stream when a test fails
  vantrel::testing::SignedInApp env;
  std::shared_ptr<FakeStream> live = std::make_shared<FakeStream>();
};

TEST_F(LiveChanges, EventsReachTheChannelInOrderAsTheyArrive) {
  auto answer = start_stream();
  live->push("data: {\"tables\":[\"deals\"]}\n\n");
  // The first event is on the channel while the stream is still open.
  ASSERT_TRUE(log.wait_for(1));

  // An event in three pieces, with a string, a number and a string.
  live->push("id: 4\nda");
  live->push("ta: {\"tables\":[\"a\",1,");
  live->push("\"b\"]}\n\n");
  // Two events in one piece.
  live->push("data: {\"tables\":[\"c\"]}\n\ndata: {\"tables\":[\"d\"]}\n\n");
  // Blocks that name no tables are passed over.
  live->push("data:{\"tables\":[\"x\"]}\n\n");
  live->push("data: [\"x\"]\n\n");
  live->push("data: {\"rows\":[\"x\"]}\n\n");
  live->push("data: {\"tables\":\"x\"}\n\n");
  live->push("data: {\"tables\":[1,null]}\n\n");
  live->push("data: {not json\n\n");
  live->push(": keep-alive\n\n");
  // The first "data: " line counts; a carriage return ends a line.
  live->push("event: change\r\ndata: {\"tables\":[\"e\"]}\r\ndata: {\"tables\":[\"f\"]}\n\n");
  // A character split between two pieces arrives whole.
  live->push("data: {\"tables\":[\"caf\xC3");
  live->push("\xA9\"]}\n\n");
  // A blank line between lines ended by CR LF ends a block too, also when the pair is split.
  live->push("data: {\"tables\":[\"g\"]}\r\n\r");
  live->push("\ndata: {\"tables\":[\"h\"]}\r\n\r\n");
  // Text after the last block end is never an event.
  live->push("data: {\"tables\":[\"i\"]}\n");
  live->finish();

  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_TRUE(end.ok) << end.json;
  EXPECT_EQ(end.json, "null");
  const std::vector<Message> expected{change(R"(["deals"])"), change(R"(["a","b"])"), change(R"(["c"])"),
                                      change(R"(["d"])"),     change(R"(["e"])"),      change("[\"caf\xC3\xA9\"]"),
                                      change(R"(["g"])"),     change(R"(["h"])")};
  EXPECT_EQ(log.messages(), expected);

  const auto sent = env.fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/v1/live");
  EXPECT_EQ(sent[0].headers.find("Authorization").value_or(""), "Bearer access");
  EXPECT_EQ(sent[0].headers.find("Accept").value_or(""), "text/event-stream");
  EXPECT_EQ(sent[0].headers.find("X-App-Platform").value_or(""), "windows");
  EXPECT_FALSE(sent[0].headers.contains("Content-Type"));
}

TEST_F(LiveChanges, LiveStopEndsARunningStreamWithoutPassingOnMore) {
  auto answer = start_stream();
  live->push("data: {\"tables\":[\"deals\"]}\n\n");
  ASSERT_TRUE(log.wait_for(1));

  EXPECT_EQ(vantrel::testing::invoke(table, env.app, "live_stop", shell::Payload{std::string("{}")}).json, "null");
  live->push("data: {\"tables\":[\"rows\"]}\n\n");
  // A read error after the stop counts as the stop.
  live->break_off();

  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_TRUE(end.ok) << end.json;
  EXPECT_EQ(end.json, "null");
  EXPECT_EQ(log.messages(), (std::vector<Message>{change(R"(["deals"])")}));
}

TEST(LiveStop, CountsEveryCall) {
  shell::CommandTable table;
  register_commands(table);
  shell::App app;
  const uint64_t before = LiveGeneration::current();
  EXPECT_EQ(vantrel::testing::invoke(table, app, "live_stop", shell::Payload{std::string("{}")}).json, "null");
  EXPECT_EQ(vantrel::testing::invoke(table, app, "live_stop", shell::Payload{std::string("[1]")}).json, "null");
  EXPECT_EQ(LiveGeneration::current(), before + 2);
}

TEST_F(LiveChanges, AStreamStartedAfterAStopRunsOn) {
  EXPECT_EQ(vantrel::testing::invoke(table, env.app, "live_stop", shell::Payload{std::string("{}")}).json, "null");
  auto answer = start_stream();
  live->push("data: {\"tables\":[\"deals\"]}\n\n");
  ASSERT_TRUE(log.wait_for(1));
  live->push("data: {\"tables\":[\"rows\"]}\n\n");
  live->finish();
  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_EQ(end.json, "null");
  EXPECT_EQ(log.messages(), (std::vector<Message>{change(R"(["deals"])"), change(R"(["rows"])")}));
}

TEST_F(LiveChanges, APageThatNoLongerListensEndsTheStream) {
  auto answer = start_stream(false);
  // The stream is never finished by the server: the failed send alone ends it.
  live->push("data: {\"tables\":[\"deals\"]}\n\n");
  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_TRUE(end.ok) << end.json;
  EXPECT_EQ(end.json, "null");
  EXPECT_EQ(log.messages().size(), 1u);
}

TEST_F(LiveChanges, ABodyThatBreaksOffFailsAfterWhatItSent) {
  auto answer = start_stream();
  live->push("data: {\"tables\":[\"deals\"]}\n\ndata: {\"tables\":");
  ASSERT_TRUE(log.wait_for(1));
  live->break_off();
  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_FALSE(end.ok);
  EXPECT_TRUE(end.json.starts_with(R"("Live changes were cut off: )")) << end.json;
  EXPECT_EQ(log.messages(), (std::vector<Message>{change(R"(["deals"])")}));
}

TEST_F(LiveChanges, AnHttpErrorStatusIsARefusalAndTheBodyIsNotRead) {
  for (int status : {401, 403, 500, 503}) {
    env.fake.on("GET", "/v1/live").reply(status, R"({"error":{"message":"no"}})");
    const auto end = vantrel::testing::await(start_stream());
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.json, "\"Live changes were refused (" + std::to_string(status) + ").\"");
  }
  // Sent once each: a stream is never retried.
  EXPECT_EQ(env.fake.count("GET", "/v1/live"), 4u);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(LiveChanges, AnEventThatNeverEndsIsCutOffAtItsCap) {
  auto answer = start_stream();
  live->push("data: {\"tables\":[\"deals\"]}\n\n");
  ASSERT_TRUE(log.wait_for(1));
  const std::string filler(64 * 1024, 'x');
  for (int i = 0; i < 17; ++i) live->push(filler);
  const auto end = vantrel::testing::await(std::move(answer));
  EXPECT_FALSE(end.ok);
  EXPECT_EQ(end.json, R"("Live changes were cut off: an event went on for more than 1048576 bytes without ending.")");
  EXPECT_EQ(log.messages(), (std::vector<Message>{change(R"(["deals"])")}));
  live->finish();
}

TEST(LiveChangesSignedOut, AsksForASignInAndSendsNothing) {
  shell::CommandTable table;
  register_commands(table);
  vantrel::testing::SignedInApp env;
  ChannelLog log;
  auto answer = vantrel::testing::start(table, env.app, "live_changes", shell::Payload{std::string(kOnEvent)}, log.sender());
  EXPECT_EQ(vantrel::testing::await(std::move(answer)).json, R"("Sign in to see changes as they happen.")");
  EXPECT_TRUE(env.fake.requests().empty());
}

TEST(LiveEvents, ReadsTheFirstDataLineOfABlock) {
  struct Case {
    const char* block;
    std::vector<std::string> tables;  // empty: nothing
  };
  const Case cases[] = {
      {"data: {\"tables\":[\"a\",2,\"b\"]}\n\n", {"a", "b"}},
      {"data: {\"tables\":[\"a\"]}", {"a"}},
      {"id: 1\r\ndata: {\"tables\":[\"a\"]}\r\n\n", {"a"}},
      {"data: {\"tables\":[\"a\"]}\ndata: {\"tables\":[\"b\"]}\n\n", {"a"}},
      {"data: {\"tables\":[]}\ndata: {\"tables\":[\"b\"]}\n\n", {}},
      {"data:{\"tables\":[\"a\"]}\n\n", {}},
      {"data: [\"a\"]\n\n", {}},
      {"data: {}\n\n", {}},
      {"data: {\"tables\":{\"a\":1}}\n\n", {}},
      {"data: {\"tables\":[1,true,null]}\n\n", {}},
      {"data: \n\n", {}},
      {"data\n\n", {}},
      {": comment\n\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    const auto change = parse_live_event(c.block);
    if (c.tables.empty()) {
      EXPECT_FALSE(change) << c.block;
    } else {
      ASSERT_TRUE(change) << c.block;
      EXPECT_EQ(change->kind, "tables");
      EXPECT_EQ(change->tables, c.tables) << c.block;
    }
  }
}

}  // namespace
}  // namespace vantrel::features::assistant
