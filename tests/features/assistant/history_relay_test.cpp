// The assistant's memories, sessions and transcripts: one request each, the route and query built from
// the arguments, and the answer's data handed back.
#include <gtest/gtest.h>

#include <string>

#include "features/assistant/commands.hpp"
#include "support/invoke.hpp"
#include "support/refusals.hpp"
#include "support/signed_in_app.hpp"

namespace vantrel::features::assistant {
namespace {

struct RelayCase {
  const char* command;
  const char* payload;
  const char* method;
  const char* path;   // as it arrives, percent escapes and all
  // The order is fixed whatever order the payload uses: since, surface, thread_id, q, only_errors,
  // user_id, limit, offset.
  const char* query;  // after "?"
  const char* body;   // nullptr: the request carries no body at all
  // Matches the data in the reply that the loop below registers; the deletes override it with
  // null.
  const char* answer = R"({"id":"x"})";
};

// Only kind and text are taken from a draft or patch, and only when they are strings; a payload
// that is no object gives {}. Ids are trimmed, then escaped as one path segment: a slash becomes
// %2F, and .. becomes %2E%2E so that it is not read as a step to the parent. For transcripts,
// conversation_id is sent as thread_id, while a member named thread_id is ignored. 10.0 is left
// out as not an integer, and 9223372036854775808 as one past the signed 64-bit maximum. user_id 0
// is dropped, but offset 0 is sent.
const RelayCase kRelays[] = {
    {"add_ulo_memory", R"({"draft":{"kind":"k","text":"t","id":1}})", "POST", "/v1/ulo/memories", "",
     R"({"kind":"k","text":"t"})"},
    {"add_ulo_memory", R"({"draft":{"text":"","kind":" a ","flag":true,"nested":{}}})", "POST",
     "/v1/ulo/memories", "", R"({"kind":" a ","text":""})"},
    {"add_ulo_memory", R"({"draft":null})", "POST", "/v1/ulo/memories", "", "{}"},
    {"add_ulo_memory", R"({"draft":["kind"]})", "POST", "/v1/ulo/memories", "", "{}"},
    {"update_ulo_memory", R"({"id":"  a b/é ","patch":{"text":5,"extra":1}})", "PATCH",
     "/v1/ulo/memories/a%20b%2F%C3%A9", "", "{}"},
    {"update_ulo_memory", R"({"id":"m-1._~:@","patch":"text"})", "PATCH", "/v1/ulo/memories/m-1._~%3A%40", "",
     "{}"},
    {"update_ulo_memory", R"({"id":"..","patch":{"kind":"k"}})", "PATCH", "/v1/ulo/memories/%2E%2E", "",
     R"({"kind":"k"})"},
    {"delete_ulo_memory", R"({"id":"\u3000m1\t"})", "DELETE", "/v1/ulo/memories/m1", "", nullptr, "null"},
    {"delete_ulo_memory", R"({"id":"."})", "DELETE", "/v1/ulo/memories/%2E", "", nullptr, "null"},
    {"ulo_session", R"({"id":" s/1 "})", "GET", "/v1/ulo/sessions/s%2F1", "", nullptr},
    {"ulo_sessions", "{}", "GET", "/v1/ulo/sessions", "", nullptr},
    {"ulo_sessions", R"({"record":null})", "GET", "/v1/ulo/sessions", "", nullptr},
    {"ulo_sessions", R"({"record":"   "})", "GET", "/v1/ulo/sessions", "", nullptr},
    {"ulo_sessions", R"({"record":"a: b"})", "GET", "/v1/ulo/sessions", "record=a%3A%20b", nullptr},
    {"ulo_transcripts",
     R"({"query":{"q":"a&b","conversation_id":"t1","limit":10,"only_errors":false,"user_id":0,"mode":"x"}})",
     "GET", "/v1/ulo/threads", "thread_id=t1&q=a%26b&only_errors=false&limit=10", nullptr},
    {"ulo_transcripts",
     R"({"query":{"offset":0,"limit":3,"user_id":7,"only_errors":true,"q":" x=y ","conversation_id":"c","surface":"s","since":"2024-01-01 ","mode":"Stats","thread_id":"no"}})",
     "GET", "/v1/ulo/threads", "since=2024-01-01&surface=s&thread_id=c&q=x%3Dy&only_errors=true&user_id=7&limit=3&offset=0",
     nullptr},
    // Members that do not fit are left out without a word.
    {"ulo_transcripts",
     R"({"query":{"q":"  ","since":5,"only_errors":"true","user_id":-1,"limit":10.0,"offset":-1,"surface":null}})",
     "GET", "/v1/ulo/threads", "", nullptr},
    {"ulo_transcripts", R"({"query":{"limit":9223372036854775807,"user_id":9223372036854775808}})", "GET",
     "/v1/ulo/threads", "limit=9223372036854775807", nullptr},
    {"ulo_transcripts", R"({"query":{}})", "GET", "/v1/ulo/threads", "", nullptr},
    {"ulo_transcripts", R"({"query":null})", "GET", "/v1/ulo/threads", "", nullptr},
    {"ulo_transcripts", R"({"query":[1]})", "GET", "/v1/ulo/threads", "", nullptr},
};

class HistoryRelays : public ::testing::Test {
 protected:
  HistoryRelays() {
    register_commands(table);
    env.sign_in("access", "refresh");
  }
  shell::CommandTable table;
  vantrel::testing::SignedInApp env;
};

TEST_F(HistoryRelays, EachSendsItsRequestAndHandsBackTheAnswersData) {
  for (const auto& c : kRelays) {
    // Cleared for each case, so that the count of one below covers this call alone.
    env.fake.clear_requests();
    // The route is registered under the escaped path. The reply holds meta beside data, so an
    // answer equal to data alone shows that the envelope was taken off.
    env.fake.on(c.method, c.path).reply(200, R"({"data":{"id":"x"},"meta":1})");
    const auto answer = vantrel::testing::invoke(table, env.app, c.command, shell::Payload{std::string(c.payload)});
    EXPECT_TRUE(answer.ok) << c.command << " " << c.payload << ": " << answer.json;
    EXPECT_EQ(answer.json, c.answer) << c.command << " " << c.payload;
    const auto requests = env.fake.requests();
    // Has to end the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(requests.size(), 1u) << c.command << " " << c.payload;
    const auto& sent = requests.front();
    EXPECT_EQ(sent.method, c.method) << c.command;
    EXPECT_EQ(sent.path, c.path) << c.command << " " << c.payload;
    EXPECT_EQ(sent.query, c.query) << c.command << " " << c.payload;
    EXPECT_EQ(sent.body, c.body ? c.body : "") << c.command << " " << c.payload;
    EXPECT_EQ(sent.headers.find("Authorization").value_or(""), "Bearer access") << c.command;
  }
}

// Covers replies that lack a data member: a bare array comes back unchanged, and an empty 204
// becomes null.
TEST_F(HistoryRelays, AnAnswerWithoutDataIsHandedBackWhole) {
  env.fake.on("GET", "/v1/ulo/sessions").reply(200, R"([{"id":"s"}])");
  EXPECT_EQ(vantrel::testing::invoke(table, env.app, "ulo_sessions", shell::Payload{std::string("{}")}).json,
            R"([{"id":"s"}])");
  // Answers the first delete with 204 and the next with text that is not JSON, so the two calls
  // below depend on their order.
  env.fake.on("DELETE", "/v1/ulo/memories/m").reply(204, "").times(1).reply(200, "not json");
  const auto payload = shell::Payload{std::string(R"({"id":"m"})")};
  EXPECT_EQ(vantrel::testing::invoke(table, env.app, "delete_ulo_memory", payload).json, "null");
  // A delete answers null when it succeeds, yet its reply is still parsed, so an unreadable one is
  // a failure.
  const auto unreadable = vantrel::testing::invoke(table, env.app, "delete_ulo_memory", payload);
  EXPECT_FALSE(unreadable.ok);
  EXPECT_TRUE(unreadable.json.starts_with(R"("unexpected response shape: )")) << unreadable.json;
}

// Ids are trimmed before the empty check, and a no-break space counts as blank. The mode is
// trimmed too, but its case matters: " stats " is refused here, while Stats in the table above
// goes through with the mode left out.
TEST_F(HistoryRelays, BlankIdsAndStatsAreRefusedBeforeSending) {
  const vantrel::testing::Refusal cases[] = {
      {"update_ulo_memory", R"({"id":" ","patch":{}})", "That memory id is empty."},
      {"delete_ulo_memory", R"({"id":""})", "That memory id is empty."},
      {"ulo_session", R"({"id":"\u00a0"})", "That session id is empty."},
      {"ulo_transcripts", R"({"query":{"mode":" stats ","q":"x"}})",
       "Per-tool counts are not something this workspace's own transcript answers yet."},
      {"delete_ulo_memory", "{}", "invalid args `id` for command `delete_ulo_memory`: command delete_ulo_memory missing required key id"},
      {"add_ulo_memory", "{}", "invalid args `draft` for command `add_ulo_memory`: command add_ulo_memory missing required key draft"},
  };
  vantrel::testing::expect_refused_before_sending(table, env.app, env.fake, cases);
}

}  // namespace
}  // namespace vantrel::features::assistant
