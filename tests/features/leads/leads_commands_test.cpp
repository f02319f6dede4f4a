/*
 * Runs the lead and call script commands against a fake server and checks both sides: the request
 * that goes out and the JSON the interface gets back. Commands that map one call to one request
 * sit in the kRelays table, and calls that must stop early in a refusal table. Listing, reading,
 * saving and owner changes have their own tests because they depend on page definitions fetched
 * first, and call scripts because their answers are parsed strictly. Answers and recorded requests
 * last for a whole test, so steps clear or register them again.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json/write.hpp"
#include "features/leads/commands.hpp"
#include "support/feature_test.hpp"
#include "support/record_pages.hpp"
#include "support/refusals.hpp"

namespace vantrel::features::leads::testing {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::record_pages_answer;
using vantrel::testing::Refusal;

class LeadCommands : public vantrel::testing::FeatureTest<register_commands> {
 protected:
  // Must run before a command that works from the leads page definition, as listing, reading,
  // saving and setting an owner do. The relayed commands go straight to the leads path and do not
  // need it.
  void with_pages() { fake.on("GET", "/v1/definitions").reply(200, record_pages_answer()); }
};

// One request each; the answer given, the reply the interface gets.
struct RelayCase {
  const char* command;
  const char* payload;
  const char* method;
  // The path as sent, still percent-encoded: the id a/b must show up as a%2Fb, and .. as %2E%2E so
  // that it cannot climb to a parent path.
  const char* path;
  const char* query;
  // The text null is not the same as nullptr: it is a JSON null sent as the body.
  const char* body;  // nullptr: no body at all
  const char* answer;
  const char* reply;
};

// Several rules show only in the rows. A status is sent untrimmed, while seat targets, urls, form
// ids, mediums and messages are trimmed. A blank formId or message is left out, as is a false
// prefill, but a blank targetId is still sent as empty text. Tags come from the first column keyed
// exactly tags, filtered by q without regard to case. A script can be cleared when resolved_from
// is exactly row, which is also filled in when the source context is absent; Row gives can_clear
// false. A suggestion of blanks counts as unmatched.
const RelayCase kRelays[] = {
    {"set_lead_status", R"({"leadId":"7","status":" won "})", "POST", "/v1/definitions/leads/rows/7/status", "",
     R"({"notes":"","status":" won "})", "{}", "null"},
    {"set_lead_status", R"({"leadId":"a/b","status":""})", "POST", "/v1/definitions/leads/rows/a%2Fb/status", "",
     R"({"notes":"","status":""})", "", "null"},
    // An id stays one path segment, whatever it holds.
    {"set_lead_status", R"({"leadId":"..","status":"x"})", "POST", "/v1/definitions/leads/rows/%2E%2E/status", "",
     R"({"notes":"","status":"x"})", "{}", "null"},
    {"set_lead_status", R"({"leadId":"%\u0001?","status":"x"})", "POST",
     "/v1/definitions/leads/rows/%25%01%3F/status", "", R"({"notes":"","status":"x"})", "{}", "null"},
    {"assign_lead_seat", R"({"id":"7","seat":"team","targetId":"  "})", "POST",
     "/v1/definitions/leads/rows/7/seat/team", "", R"({"targetId":""})", "{}", "null"},
    {"assign_lead_seat", R"({"id":"7","seat":"team","targetId":" t1 "})", "POST",
     "/v1/definitions/leads/rows/7/seat/team", "", R"({"targetId":"t1"})", "{}", "null"},
    {"send_lead_form_link", R"({"leadId":"7","url":" https://x ","medium":" sms ","formId":"  ","message":" "})",
     "POST", "/v1/definitions/leads/rows/7/form-link", "", R"({"medium":"sms","url":"https://x"})", "{}", "null"},
    {"send_lead_form_link",
     R"({"leadId":"7","url":"u","medium":"email","formId":" f1 ","prefill":true,"message":" Hi ","subject":"S"})",
     "POST", "/v1/definitions/leads/rows/7/form-link", "",
     R"({"formId":"f1","medium":"email","message":"Hi","prefill":true,"subject":"S"})", "{}", "null"},
    {"send_lead_form_link", R"({"leadId":"7","url":"","medium":"","prefill":false})", "POST",
     "/v1/definitions/leads/rows/7/form-link", "", R"({"medium":"","url":""})", "{}", "null"},
    {"convert_lead_to_facility", R"({"leadId":"7"})", "POST", "/v1/definitions/leads/rows/7/convert", "", nullptr,
     R"({"data":{"id":" 981 "}})", R"({"id":"981","name":""})"},
    {"app_address_search", R"({"input":null})", "POST", "/v1/locations/autocomplete", "", "null",
     R"({"data":null})", "null"},
    {"app_address_search", R"({"input":{"sessionToken":"s","query":"12 Main"}})", "POST",
     "/v1/locations/autocomplete", "", R"({"query":"12 Main","sessionToken":"s"})",
     R"({"data":[{"label":"12 Main St","placeId":"p"}]})", R"([{"label":"12 Main St","placeId":"p"}])"},
    {"app_address_details", R"({"input":{"placeId":"p"}})", "POST", "/v1/locations/details", "",
     R"({"placeId":"p"})", R"([1])", "[1]"},
    {"app_address_details", R"({"input":"p"})", "POST", "/v1/locations/details", "", R"("p")", "", "null"},
    {"lead_facets", "{}", "GET", "/v1/definitions/leads/facets", "", nullptr,
     R"({"data":{"columns":[{"key":"tags","label":"T","extra":1,"values":[{"value":"a","label":"A","count":2,"color":null}]}]}})",
     R"([{"key":"tags","label":"T","values":[{"value":"a","label":"A","count":2}]}])"},
    {"lead_facets", "{}", "GET", "/v1/definitions/leads/facets", "", nullptr, R"({"data":[{"key":"k","label":"L"}]})",
     R"([{"key":"k","label":"L","values":[]}])"},
    {"list_lead_tags", R"({"q":" VIP "})", "GET", "/v1/definitions/leads/facets", "", nullptr,
     R"({"data":[{"key":"tags","label":"T","values":[{"value":"vip-gold","label":"","count":1},)"
     R"({"value":"Gold VIP","label":"","count":1},{"value":"Gold","label":"","count":1}]},)"
     R"({"key":"tags","label":"T2","values":[{"value":"vip2","label":"","count":1}]}]})",
     R"(["vip-gold","Gold VIP"])"},
    {"list_lead_tags", "{}", "GET", "/v1/definitions/leads/facets", "", nullptr,
     R"({"data":[{"key":"Tags","label":"T","values":[{"value":"x","label":"","count":1}]}]})", "[]"},
    {"get_lead_script", R"({"id":"42"})", "GET", "/v1/definitions/leads/rows/42/script", "", nullptr, R"({"id":17})",
     R"({"can_clear":true,"id":17,"source_context":{"resolved_from":"row"}})"},
    {"generate_lead_script", R"({"id":"abc"})", "POST", "/v1/definitions/leads/rows/abc/script/generate", "",
     nullptr, R"({"data":{"source_context":{"resolved_from":"Row","ai_status":"disabled"}}})",
     R"({"can_clear":false,"source_context":{"ai_status":"disabled","resolved_from":"Row"}})"},
    {"assist_lead_script", R"({"id":"42","said":"  hi  "})", "POST", "/v1/definitions/leads/rows/42/script/assist",
     "", R"({"said":"hi"})", R"({"data":{"suggestion":" "}})", R"({"matched":false,"suggestion":" "})"},
    {"clear_lead_script", R"({"id":"42"})", "DELETE", "/v1/definitions/leads/rows/42/script", "", nullptr, "",
     "null"},
    {"app_call_scripts", R"({"definitionKey":"leads","retired":true})", "GET", "/v1/definitions/leads/scripts",
     "retired=1", nullptr, R"({"data":null})", "[]"},
    {"app_call_scripts", R"({"definitionKey":"leads","retired":false})", "GET", "/v1/definitions/leads/scripts", "",
     nullptr, "{}", "[]"},
    {"app_retire_call_script", R"({"definitionKey":"leads","scriptId":-5})", "DELETE",
     "/v1/definitions/leads/scripts/-5", "", nullptr, "", "null"},
    {"app_retire_call_script", R"({"definitionKey":"leads","scriptId":5})", "DELETE",
     "/v1/definitions/leads/scripts/5", "", nullptr, R"({"data":{}})", "null"},
};

TEST_F(LeadCommands, EachSendsItsRequestAndShapesItsAnswer) {
  for (const auto& c : kRelays) {
    fake.clear_requests();
    // Registered again for each row because rows share routes: the facets path, for one, needs a
    // different answer each time.
    fake.on(c.method, c.path).reply(200, c.answer);
    const Answer answer = call(c.command, c.payload);
    EXPECT_TRUE(answer.ok) << c.command << " " << c.payload << ": " << answer.json;
    EXPECT_EQ(answer.json, c.reply) << c.command << " " << c.payload;
    const auto sent = only_request();
    EXPECT_EQ(sent.method, c.method) << c.command;
    EXPECT_EQ(sent.path, c.path) << c.command << " " << c.payload;
    EXPECT_EQ(sent.query, c.query) << c.command << " " << c.payload;
    if (c.body) {
      EXPECT_EQ(sent.body, c.body) << c.command << " " << c.payload;
    } else {
      EXPECT_EQ(sent.body, "") << c.command;
      const std::string method = c.method;
      // A POST without a body must still state a length of zero and must not claim a content type.
      // GET and DELETE rows skip this check.
      if (method == "POST") {
        EXPECT_FALSE(sent.headers.contains("Content-Type")) << c.command;
        EXPECT_EQ(sent.headers.find("Content-Length").value_or(""), "0") << c.command;
      }
    }
  }
}

// The rows also fix the order of checks: a patch that is not an object is refused before an empty
// lead id, so an empty id with patch null gets the patch message. Seats are matched exactly,
// without trimming or case folding. A formId of blanks counts as none, so prefill true is refused
// with it. For app_address_search the input may be null, as in kRelays, but not missing.
TEST_F(LeadCommands, CallsRefusedBeforeAnythingIsSent) {
  const std::string long_said(2001, 'x');
  std::string non_ascii_said;
  // The two bytes are one character in UTF-8, so this makes 2001 characters in 4002 bytes, one
  // character past the limit.
  for (int i = 0; i < 2001; ++i) non_ascii_said += "\xC3\xA9";
  const std::string too_long = R"({"id":"42","said":")" + non_ascii_said + R"("})";
  const Refusal cases[] = {
      {"set_lead_status", R"({"leadId":" ","status":"new"})", "That lead id is empty."},
      {"set_lead_status", R"({"leadId":"7"})",
       "invalid args `status` for command `set_lead_status`: command set_lead_status missing required key status"},
      {"get_lead", R"({"id":""})", "That lead id is empty."},
      {"save_lead", R"({"leadId":"7","patch":[]})", "That is not a patch this page could have sent."},
      {"save_lead", R"({"leadId":"","patch":null})", "That is not a patch this page could have sent."},
      {"save_lead", R"({"leadId":" ","patch":{}})", "That lead id is empty."},
      {"set_lead_owners", R"({"leadId":"7","userIds":["u1","u2"]})", "A lead is owned by one person here — pick one."},
      {"set_lead_owners", R"({"leadId":"","userIds":[]})", "That lead id is empty."},
      {"set_lead_owners", R"({"leadId":"7","userIds":[1]})", "invalid args `userIds` for command `set_lead_owners`: ..."},
      {"assign_lead_seat", R"({"id":"7","seat":"Team","targetId":"t"})", "That seat is not on a lead."},
      {"assign_lead_seat", R"({"id":"7","seat":"team ","targetId":"t"})", "That seat is not on a lead."},
      {"assign_lead_seat", R"({"id":"","seat":"team","targetId":"t"})", "That lead id is empty."},
      {"send_lead_form_link", R"({"leadId":"7","url":"u","medium":"sms","formId":"  ","prefill":true})",
       "A prefilled link needs one of our own forms — there is nothing to fill a pasted link in from."},
      {"send_lead_form_link", R"({"leadId":"7","url":"u","medium":"sms","prefill":"yes"})",
       "invalid args `prefill` for command `send_lead_form_link`: ..."},
      {"send_lead_form_link", R"({"leadId":" ","url":"u","medium":"sms"})", "That lead id is empty."},
      {"convert_lead_to_facility", R"({"leadId":"\t"})", "That lead id is empty."},
      {"assist_lead_script", R"({"id":"42","said":" \n "})", "Say what the prospect said first."},
      {"assist_lead_script", too_long.c_str(), "Keep it under 2000 characters."},
      {"assist_lead_script", R"({"id":" ","said":"hi"})", "That lead id is empty."},
      {"get_lead_script", R"({"id":""})", "That lead id is empty."},
      {"clear_lead_script", R"({"id":" "})", "That lead id is empty."},
      {"app_call_scripts", R"({"definitionKey":" "})", "That definition key is empty."},
      {"app_update_call_script", R"({"definitionKey":"leads","scriptId":"7","patch":{}})",
       "invalid args `scriptId` for command `app_update_call_script`: ..."},
      {"app_address_search", "{}",
       "invalid args `input` for command `app_address_search`: command app_address_search missing required key input"},
  };
  vantrel::testing::expect_refused_before_sending(table, app, fake, cases);
  (void)long_said;

  std::string said;
  // Exactly 2000 characters pass although they take 4000 bytes, so the limit counts characters.
  for (int i = 0; i < 2000; ++i) said += "\xC3\xA9";
  fake.on("POST", "/v1/definitions/leads/rows/42/script/assist").reply(200, R"({"suggestion":"ok"})");
  const Answer fits = call("assist_lead_script", R"({"id":"42","said":")" + said + R"("})");
  EXPECT_EQ(fits.json, R"({"matched":true,"suggestion":"ok"})");
}

// Listing takes two requests: the definitions, to find the leads page, then one window of its
// rows. Pages count from 1, so page 2 of 25 starts at offset 25 and ends at 50, which leaves a
// next page while the total is 60.
TEST_F(LeadCommands, ListPagesThroughTheLeadsPage) {
  with_pages();
  std::string rows;
  // The rows hold an id and nothing else, so the status new expected below has to come from a
  // default.
  for (int i = 0; i < 25; ++i) rows += std::string(i ? "," : "") + R"({"id":"L)" + std::to_string(i) + R"("})";
  fake.on("GET", "/v1/definitions/leads/rows").reply(200, R"({"data":[)" + rows + R"(],"page":{"total":60}})");
  const Answer page = call("list_leads", R"({"page":2,"pageSize":25,"search":"  a&b "})");
  ASSERT_TRUE(page.ok) << page.json;
  const Json got = vantrel::testing::parsed(page.json);
  EXPECT_EQ(got["leads"].size(), 25u);
  EXPECT_EQ(got["total"], 60);
  EXPECT_EQ(got["hasNext"], true);
  EXPECT_EQ(got["leads"][3]["status"], "new");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "/v1/definitions");
  EXPECT_EQ(sent[1].path, "/v1/definitions/leads/rows");
  EXPECT_EQ(sent[1].query, "limit=25&offset=25&q=a%26b");

  // A total written as 60.0 is not accepted as a whole number. The row count, 25, stands in for
  // it, and since page 2 already reaches 50 there is no next page.
  fake.on("GET", "/v1/definitions/leads/rows").reply(200, R"({"data":[)" + rows + R"(],"page":{"total":60.0}})");
  const Json fraction = vantrel::testing::parsed(call("list_leads", R"({"page":2,"pageSize":25})").json);
  EXPECT_EQ(fraction["total"], 25);
  EXPECT_EQ(fraction["hasNext"], false);

  struct Window {
    const char* payload;
    const char* query;
  };
  // A missing page size means 1000, and given sizes are held between 1 and 1000. The offset uses
  // the held size, so page 3 at 5000 gives 2 * 1000 = 2000. Page 0 starts at offset 0 like page 1,
  // and a blank search adds no q. The last row needs 64-bit arithmetic, as 4294967294 * 1000 is
  // far beyond 32 bits.
  const Window windows[] = {
      {R"({"page":1})", "limit=1000&offset=0"},
      {R"({"page":0,"pageSize":0,"search":"  "})", "limit=1&offset=0"},
      {R"({"page":3,"pageSize":5000})", "limit=1000&offset=2000"},
      {R"({"page":4294967295,"pageSize":1000})", "limit=1000&offset=4294967294000"},
  };
  fake.on("GET", "/v1/definitions/leads/rows").reply(200, R"({"data":null})");
  for (const auto& w : windows) {
    fake.clear_requests();
    const Answer a = call("list_leads", w.payload);
    EXPECT_EQ(a.json, R"({"leads":[],"total":0,"hasNext":false})") << w.payload;
    EXPECT_EQ(fake.last_request()->query, w.query) << w.payload;
  }

  // Unlike null rows, which read as an empty page above, an answer with no body is an error.
  fake.on("GET", "/v1/definitions/leads/rows").reply(200, "");
  const Answer empty = call("list_leads", R"({"page":1})");
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.json.starts_with(R"("The leads page came back in a shape this app does not know: )"))
      << empty.json;

  // Without a leads entry the command stops after the definitions, which the count of one request
  // confirms.
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[]})");
  fake.clear_requests();
  EXPECT_EQ(call("list_leads", R"({"page":1})").json, R"("This workspace has no leads page yet.")");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(LeadCommands, ReadAndSaveOneLead) {
  with_pages();
  fake.on("GET", "/v1/definitions/leads/rows/a%2Fb").reply(200, R"({"data":{"id":"a/b","cells":{"c1":"Acme"}}})");
  const Answer lead = call("get_lead", R"({"id":"a/b"})");
  ASSERT_TRUE(lead.ok) << lead.json;
  EXPECT_TRUE(lead.json.starts_with(R"({"id":"a/b","business":"Acme",)")) << lead.json;
  // The answer's id is the number 7, not the text asked for, and this counts as no lead at all.
  fake.on("GET", "/v1/definitions/leads/rows/a%3Ab").reply(200, R"({"data":{"id":7}})");
  EXPECT_EQ(call("get_lead", R"({"id":"a:b"})").json, R"("The leads page answered no lead for that id.")");

  // A leads page with a single column, b1, whose source ties it to the business field; the other
  // patch fields used below have no column to go to.
  const char* one_column =
      R"({"data":[{"id":"d","key":"leads","name":"n","icon":"","object":"","pack":"","templateKey":"",)"
      R"("tagsEnabled":false,"position":0,"statuses":[],"views":[],"columns":[{"id":"b1","label":"B",)"
      R"("kind":"text","source":"crm:lead.business","position":0,"defaultEnabled":true,"priority":0,)"
      R"("minWidth":0,"alignEnd":false}]}]})";
  fake.on("GET", "/v1/definitions").reply(200, one_column);
  fake.clear_requests();
  // Fields without a column are reported together in alphabetical order, not patch order. They
  // stop the whole save: business has a column here, yet nothing is written, and the one request
  // is the definitions lookup.
  EXPECT_EQ(call("save_lead", R"({"leadId":"7","patch":{"zeta":1,"alpha":2,"business":"X"}})").json,
            R"("This workspace's leads page has no column for alpha, zeta — that field is not part of the finance )"
            R"(pack, so it cannot be saved here.")");
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.on("PATCH", "/v1/definitions/leads/rows/7").reply(200, "{}");
  EXPECT_EQ(call("save_lead", R"({"leadId":"7","patch":{"business":"X"}})").json, "null");
  // Cells are keyed by column id, so business is sent as b1.
  EXPECT_EQ(fake.last_request()->body, R"({"cells":{"b1":"X"}})");
  EXPECT_EQ(call("save_lead", R"({"leadId":"7","patch":{}})").json, R"("Nothing was changed.")");
}

TEST_F(LeadCommands, AnOwnerIsSavedThenNamed) {
  with_pages();
  fake.on("PATCH", "/v1/definitions/leads/rows/7").reply(200, "{}");
  // The member lookup comes after the save and serves to name the owner. When it fails the save
  // still stands, so the reply falls back to the id as the name.
  fake.on("GET", "/v1/workspace/members").reply(500);
  EXPECT_EQ(call("set_lead_owners", R"({"leadId":"7","userIds":["u1"]})").json, R"([{"id":"u1","name":"u1"}])");
  // Index 0 is the definitions request and 1 the PATCH; the owner goes into cell c6 of the sample
  // pages.
  EXPECT_EQ(fake.requests()[1].body, R"({"cells":{"c6":"u1"}})");

  // Account ids are compared with case, so U1 is passed over for u1. That member's display name is
  // blank, so the trimmed email is used.
  fake.on("GET", "/v1/workspace/members")
      .reply(200, R"({"data":[{"accountId":"U1","displayName":"No"},{"accountId":"u1","displayName":" ","email":" a@b.c "}]})");
  EXPECT_EQ(call("set_lead_owners", R"({"leadId":"7","userIds":["u1"]})").json, R"([{"id":"u1","name":"a@b.c"}])");

  fake.clear_requests();
  // An empty list clears the owner by writing empty text to the cell. With nobody to name, the
  // members are not fetched, which leaves two requests: definitions and PATCH.
  EXPECT_EQ(call("set_lead_owners", R"({"leadId":"7","userIds":[]})").json, "[]");
  EXPECT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[1].body, R"({"cells":{"c6":""}})");
}

TEST_F(LeadCommands, CallScriptsAreReadStrictly) {
  // Several optional fields are left out on purpose, and definition_key is an extra key that must
  // be ignored in favour of definitionKey.
  const char* full =
      R"({"id":3,"definitionKey":"leads","kind":"call","scope":"workspace","name":"N","generator":"authored",)"
      R"("version":2,"definition_key":"x","brief":{"headline":"H"}})";
  fake.on("GET", "/v1/definitions/leads/scripts").reply(200, std::string(R"({"data":[)") + full + "]}");
  EXPECT_EQ(call("app_call_scripts", R"({"definitionKey":"leads"})").json,
            R"([{"id":3,"definitionKey":"leads","kind":"call","scope":"workspace","rowId":"","statusValue":"",)"
            R"("name":"N","brief":{"headline":"H"},"spine":null,"branches":null,"generator":"authored","model":"",)"
            R"("version":2,"retiredAt":null,"createdAt":null,"updatedAt":null}])");

  struct Case {
    const char* element;
    // Ends in three dots, which the loop cuts off; what remains must be a prefix of the message.
    const char* error;
  };
  // An absent rowId is fine but a null one is not, and numbers are not converted: 2.0 is no
  // integer and "7" is no id. An element may also be an array read by position. With 16 fields, 17
  // values are too many, and 12 stop short of version, the thirteenth.
  const Case cases[] = {
      {R"({"id":3,"definitionKey":"leads","kind":"k","scope":"s","name":"N","version":2})",
       "unexpected response shape: missing field `generator`..."},
      {R"({"id":3,"definitionKey":"l","kind":"k","scope":"s","name":"N","generator":"g","version":2,"rowId":null})",
       "unexpected response shape: invalid type: null, expected a string..."},
      {R"({"id":3,"definitionKey":"l","kind":"k","scope":"s","name":"N","generator":"g","version":2.0})",
       "unexpected response shape: invalid type: floating point `2.0`, expected i32..."},
      {R"({"id":"7","definitionKey":"l","kind":"k","scope":"s","name":"N","generator":"g","version":2})",
       "unexpected response shape: invalid type: string \\\"7\\\", expected i64..."},
      {R"([3,"l","k","s","","","N",null,null,null,"g","",2,null,null,null,null])",
       "unexpected response shape: ..."},
      {R"([3,"l","k","s","","","N",null,null,null,"g",""])",
       "unexpected response shape: invalid length 12, expected struct AppCallScript with 16 elements..."},
  };
  for (const auto& c : cases) {
    fake.on("GET", "/v1/definitions/leads/scripts").reply(200, std::string(R"({"data":[)") + c.element + "]}");
    const Answer a = call("app_call_scripts", R"({"definitionKey":"leads"})");
    EXPECT_FALSE(a.ok) << c.element;
    const std::string want(c.error);
    EXPECT_TRUE(a.json.starts_with("\"" + want.substr(0, want.size() - 3))) << a.json;
  }

  // Thirteen values reach version, so the array is accepted and the three times after it become
  // null.
  fake.on("GET", "/v1/definitions/leads/scripts").reply(200, R"({"data":[[3,"l","k","s","","","N",null,null,null,"g","",2]]})");
  EXPECT_TRUE(call("app_call_scripts", R"({"definitionKey":"leads"})").json.ends_with(R"("retiredAt":null,"createdAt":null,"updatedAt":null}])"));

  fake.on("POST", "/v1/definitions/leads/scripts").reply(200, std::string(R"({"data":)") + full + "}");
  const Answer added = call("app_add_call_script", R"({"definitionKey":"leads","draft":null})");
  EXPECT_TRUE(added.json.starts_with(R"({"id":3,)")) << added.json;
  EXPECT_EQ(fake.last_request()->body, "null");
  // An empty answer cannot be read as a script, so the call fails although the PATCH went out, as
  // the body check below shows.
  fake.on("PATCH", "/v1/definitions/leads/scripts/3").reply(200, "");
  EXPECT_FALSE(call("app_update_call_script", R"({"definitionKey":"leads","scriptId":3,"patch":{}})").ok);
  EXPECT_EQ(fake.last_request()->body, "{}");
}

}  // namespace
}  // namespace vantrel::features::leads::testing
