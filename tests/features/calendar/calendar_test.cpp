/*
 * Runs the calendar commands against a fake HTTP backend and checks both ends: the request that
 * goes out and the JSON that comes back. A test scripts a reply with `fake.on`, runs a command
 * through `call`, then compares the recorded request and the answer as exact text. The fake keeps
 * its request log and scripted replies across calls within a test, so a check on a single request
 * needs the log cleared first, and a later `fake.on` for the same route takes over from the
 * earlier one.
 */
#include <gtest/gtest.h>

#include "features/calendar/commands.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::calendar {
namespace {

using vantrel::testing::sentence;

class CalendarCommands : public vantrel::testing::FeatureTest<register_commands> {};

TEST_F(CalendarCommands, EachSendsItsRequestAndAnswersTheData) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* query;
    const char* body;  // nullptr: none
  };
  // An id is percent-encoded into one path segment: `a/b` becomes `a%2Fb`, and `..` becomes
  // `%2E%2E`, so it cannot be taken for the parent path. A JSON body goes out with sorted keys,
  // hence `attendees` before `title`.
  const Case cases[] = {
      {"app_record_meetings", R"({"definitionKey":"deals","rowId":"4 2"})", "GET", "/v1/calendar/events",
       "definitionKey=deals&rowId=4%202", nullptr},
      {"app_book_meeting", R"({"input":"bare text"})", "POST", "/v1/calendar/events", "", R"("bare text")"},
      {"app_book_meeting", R"({"input":{"title":"T","attendees":[]}})", "POST", "/v1/calendar/events", "",
       R"({"attendees":[],"title":"T"})"},
      {"app_cancel_meeting", R"({"id":"a/b"})", "DELETE", "/v1/calendar/events/a%2Fb", "", nullptr},
      {"app_cancel_meeting", R"({"id":"x:1+2"})", "DELETE", "/v1/calendar/events/x%3A1%2B2", "", nullptr},
      {"app_cancel_meeting", R"({"id":".."})", "DELETE", "/v1/calendar/events/%2E%2E", "", nullptr},
      {"app_calendar_prefs", "{}", "GET", "/v1/me/calendar", "", nullptr},
      {"app_save_calendar_prefs", R"({"patch":{"reminderMinutes":10}})", "PATCH", "/v1/me/calendar", "",
       R"({"reminderMinutes":10})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on(c.method, c.path).reply(200, R"({"data":{"id":"m1"},"other":1})");
    EXPECT_EQ(call(c.command, c.payload).json, R"({"id":"m1"})") << c.command << " " << c.payload;
    const auto sent = only_request();
    EXPECT_EQ(sent.method, c.method) << c.command;
    EXPECT_EQ(sent.query, c.query) << c.command;
    EXPECT_EQ(sent.body, c.body ? c.body : "") << c.command;
  }
  // The answer is unwrapped only when it has a `data` key: a null `data` gives null, `{"a":1}`
  // comes back whole, and a 204 gives null.
  fake.on("GET", "/v1/me/calendar").reply(200, R"({"data":null})");
  EXPECT_EQ(call("app_calendar_prefs").json, "null");
  fake.on("GET", "/v1/me/calendar").reply(200, R"({"a":1})");
  EXPECT_EQ(call("app_calendar_prefs").json, R"({"a":1})");
  fake.on("DELETE", "/v1/calendar/events/a%2Fb").reply(204);
  EXPECT_EQ(call("app_cancel_meeting", R"({"id":"a/b"})").json, "null");
}

TEST_F(CalendarCommands, ABlankMeetingIdIsRefused) {
  for (const char* payload : {R"({"id":""})", R"({"id":" \t"})"}) {
    EXPECT_EQ(call("app_cancel_meeting", payload).json, sentence("That meeting id is empty.")) << payload;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CalendarCommands, TheEventsOfARangeComeWithTheirCalendar) {
  struct Case {
    const char* answer;
    const char* reply;
  };
  // Fields of the wrong type fall back to empties: the number 5 as `calendarId` becomes an empty
  // string, an object as `accounts` an empty list. Without a `data` key the entire answer becomes
  // `entries`.
  const Case cases[] = {
      {R"({"calendar":{"provider":"google","account":"a@b","calendarId":5},"data":[],"accounts":{}})",
       R"({"provider":"google","account":"a@b","calendarId":"","entries":[],"accounts":[]})"},
      {R"({"calendar":{"provider":"microsoft","account":"a","calendarId":"c"},"data":[{"title":"t"}],"accounts":[{"id":1}]})",
       R"({"provider":"microsoft","account":"a","calendarId":"c","entries":[{"title":"t"}],"accounts":[{"id":1}]})"},
      {R"({"calendar":"x","accounts":[]})",
       R"({"provider":"","account":"","calendarId":"","entries":{"accounts":[],"calendar":"x"},"accounts":[]})"},
      {"[1]", R"({"provider":"","account":"","calendarId":"","entries":[1],"accounts":[]})"},
      {"", R"({"provider":"","account":"","calendarId":"","entries":null,"accounts":[]})"},
  };
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("GET", "/v1/calendar/events").reply(200, c.answer);
    EXPECT_EQ(call("app_calendar_events", R"({"from":"2024-01-01T00:00:00.000+02:00","to":""})").json,
              c.reply)
        << c.answer;
    // An empty `to` is still sent, and the plus of the time offset must become `%2B`, since a bare
    // plus in a query is often read as a space.
    EXPECT_EQ(only_request().query, "from=2024-01-01T00%3A00%3A00.000%2B02%3A00&to=");
  }
}

}  // namespace
}  // namespace vantrel::features::calendar
