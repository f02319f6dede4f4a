/*
 * Covers the notification commands: the paged list, the unread count, the preferences, and the
 * changes of read state. Each test scripts a server answer, calls the command, and compares the
 * JSON handed to the interface with the request that was sent. Much of it is about reading answers
 * into fixed shapes, where a missing field is filled in but a field of the wrong type is an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "workspace_fixture.hpp"

namespace vantrel::features::workspace::testing {
namespace {

class Notifications : public WorkspaceTest {};

TEST_F(Notifications, TheListClampsItsPageAndWritesEveryKey) {
  struct Case {
    const char* payload;
    const char* query;
  };
  // The page is raised to at least 1 and has no upper limit; the page size is held between 1 and
  // 100. So -5 and 500 become 1 and 100, and the smallest 64-bit integer becomes a size of 1.
  const Case cases[] = {
      {R"({"page":-5,"pageSize":500,"unreadOnly":true})", "page=1&limit=100&unread=true"},
      {R"({"page":0,"pageSize":0,"unreadOnly":false})", "page=1&limit=1&unread=false"},
      {R"({"page":3,"pageSize":101,"unreadOnly":false})", "page=3&limit=100&unread=false"},
      {R"({"page":9223372036854775807,"pageSize":-9223372036854775808,"unreadOnly":false})",
       "page=9223372036854775807&limit=1&unread=false"},
  };
  // The type is sent under a camel-case key, which is not recognised, so the output shows an empty
  // type. Other missing fields become an empty string, zero or null, and every key is written out.
  fake.on("GET", "/v1/notifications")
      .reply(200, R"({"data":{"notifications":[{"id":5,"title":"t","notificationType":"x"}]}})");
  for (const auto& c : cases) {
    fake.clear_requests();
    const Answer answer = call("list_notifications", c.payload);
    EXPECT_EQ(answer.json,
              R"({"notifications":[{"id":5,"notification_type":"","priority":0,"title":"t","body":null,)"
              R"("action_url":null,"group_key":null,"resource_type":null,"resource_id":null,"read_at":null,)"
              R"("created_at":"","entity_name":""}],"total":0,"page":0,"page_size":0})")
        << c.payload;
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests().front().query, c.query) << c.payload;
  }
  // A missing priority reads as 0, as the loop shows, but a priority that is present and null is
  // refused.
  fake.on("GET", "/v1/notifications").reply(200, R"({"data":{"notifications":[{"priority":null}]}})");
  const std::string error = error_of(call("list_notifications", R"({"page":1,"pageSize":25,"unreadOnly":false})"));
  // Only the start of the message is compared, which leaves the column number open.
  EXPECT_EQ(error.rfind("unexpected response shape: invalid type: null, expected i64 at line 1 column ", 0), 0u)
      << error;
  // A page size with a fraction is refused, not rounded.
  EXPECT_FALSE(call("list_notifications", R"({"page":1,"pageSize":20.5,"unreadOnly":false})").ok);
}

TEST_F(Notifications, TheUnreadCountIsABareInteger) {
  fake.on("GET", "/v1/notifications/unread-count").reply(200, R"({"data":{"count":12}})");
  EXPECT_EQ(call("notifications_unread_count").json, "12");
  fake.on("GET", "/v1/notifications/unread-count").reply(200, R"({"data":{}})");
  EXPECT_EQ(call("notifications_unread_count").json, "0");
  // A missing count reads as 0, but the data wrapper is required: a count at the top level is an
  // error.
  fake.on("GET", "/v1/notifications/unread-count").reply(200, R"({"count":12})");
  EXPECT_FALSE(call("notifications_unread_count").ok);
}

TEST_F(Notifications, PreferencesAreReadAndSaved) {
  // The updates go to the server unread, even null. In the answer the unknown keys "x" and "y" are
  // dropped, and missing switches read as false.
  fake.on("PATCH", "/v1/notification-preferences")
      .reply(200, R"({"data":{"preferences":[{"notification_type":"a","label":"A","x":[1]}]},"y":1})");
  EXPECT_EQ(call("save_notification_preferences", R"({"updates":null})").json,
            R"([{"notification_type":"a","label":"A","description":null,"category":"","is_user_configurable":false,)"
            R"("in_app_enabled":false,"email_enabled":false,"push_enabled":false,"sound_enabled":false}])");
  EXPECT_EQ(fake.requests().back().body, R"({"updates":null})");
  fake.on("GET", "/v1/notification-preferences").reply(200, R"({"data":{}})");
  EXPECT_EQ(call("notification_preferences").json, "[]");
  // A preference may also arrive as an array, read by position. Two elements are too few because
  // the third, the description, must be there even if null; with three, the remaining six fall
  // back to their defaults.
  fake.on("GET", "/v1/notification-preferences").reply(200, R"({"data":{"preferences":[["b","B"]]}})");
  const std::string error = error_of(call("notification_preferences"));
  EXPECT_EQ(error.rfind("unexpected response shape: invalid length 2, expected struct NotificationPreference with 9 "
                        "elements at line 1 column ",
                        0),
            0u)
      << error;
  fake.on("GET", "/v1/notification-preferences").reply(200, R"({"data":{"preferences":[["b","B",null]]}})");
  EXPECT_TRUE(call("notification_preferences").ok);
}

TEST_F(Notifications, ReadStateChanges) {
  // With no ids there is nothing to change, so the command succeeds without a request, even though
  // no reply is scripted yet.
  EXPECT_EQ(call("mark_notifications_read", R"({"ids":[]})").json, "null");
  EXPECT_EQ(call("dismiss_notifications", R"({"ids":[]})").json, "null");
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(call("mark_notifications_read", R"({"ids":["5"]})").ok);
  EXPECT_TRUE(fake.requests().empty());

  fake.on("POST", "/v1/notifications/mark-read").reply(204);
  // Repeated and negative ids are forwarded as given.
  EXPECT_EQ(call("mark_notifications_read", R"({"ids":[5,5,-1]})").json, "null");
  EXPECT_EQ(fake.requests().back().body, R"({"ids":[5,5,-1]})");
  // The body of a successful answer is ignored, so an empty reply, an array and an object all give
  // null.
  fake.on("POST", "/v1/notifications/dismiss").reply(200, "[1,2]");
  EXPECT_EQ(call("dismiss_notifications", R"({"ids":[7]})").json, "null");
  fake.on("POST", "/v1/notifications/mark-all-read").reply(200, R"({"n":3})");
  EXPECT_EQ(call("mark_all_notifications_read").json, "null");
  const auto all = fake.requests().back();
  EXPECT_EQ(all.body, "");
  // A POST without a body still states a length of zero, and it carries no content type.
  EXPECT_EQ(all.headers.find("Content-Length").value_or(""), "0");
  EXPECT_FALSE(all.headers.contains("Content-Type"));
}

}  // namespace
}  // namespace vantrel::features::workspace::testing
