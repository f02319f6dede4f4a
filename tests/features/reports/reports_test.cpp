/*
 * Runs the report and analytics commands against a fake HTTP server and pins both halves of each
 * exchange: the request that goes out, and the JSON text or error sentence the caller gets back. A
 * command test sets canned answers with `fake.on`, runs a command by name through `call`, then
 * compares `answer.json` and the recorded request. The fake keeps its requests for the whole test,
 * so a test that calls more than once clears them before it looks at the next request. The plain
 * `TEST` cases need no server: they call the definition cleaner and the share link builder
 * directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "api/relay.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/reports/commands.hpp"
#include "features/reports/records.hpp"
#include "features/reports/report_shapes.hpp"
#include "records/engine.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::reports {
namespace {

using vantrel::testing::parsed;
using vantrel::testing::sentence;

// The template argument names the registration whose commands `call` can reach; the body is empty
// because the tests use just what the base fixture offers.
class ReportCommands : public vantrel::testing::FeatureTest<register_commands> {};

// Covers both directions of a preview: what is stripped from the definition on its way out, and
// what the answer must hold on its way back.
TEST_F(ReportCommands, APreviewSendsTheCleanDefinitionAndChecksTheAnswer) {
  // A 200 whose `data` has no `result`: the request succeeds, so the error below can come only
  // from the shape check.
  fake.on("POST", "/v1/reports/preview").reply(200, R"({"data":{}})");
  const auto answer =
      call("run_report_preview",
           R"({"definition":{"source":" deals ","measures":[{"field":" amount ","agg":"sum","label":" "}],)"
           R"("filters":[{"field":"x","op":"eq","value":null}],"limit":5000}})");
  // The failure reaches the caller as a sentence naming the missing field. The body is still
  // checked after it, because the request has already gone out by the time the answer is judged.
  EXPECT_EQ(answer.json,
            sentence("the reports service answered a shape this app does not know: missing field `result`"));
  // Compared as text, so key order counts too. Names lose their outer spaces, the blank label and
  // the null filter value are left out rather than sent empty, and the limit of 5000 is lowered to
  // 1000.
  EXPECT_EQ(
      only_request().body,
      R"({"source":"deals","measures":[{"field":"amount","agg":"sum"}],"filters":[{"field":"x","op":"eq"}],"limit":1000})");

  // The same route gets a new answer, this time without a `data` wrapper. It must be accepted as
  // it is, and the unknown key `x` inside `result` must survive the shape check.
  fake.on("POST", "/v1/reports/preview")
      .reply(200, R"({"result":{"columns":["a"],"rows":[{"a":1}],"x":true}})");
  EXPECT_EQ(call("run_report_preview", R"({"definition":{"source":"d","measures":[{"field":"f"}]}})").json,
            R"({"result":{"columns":["a"],"rows":[{"a":1}],"x":true}})");
}

// Each payload gets past the checks of the rows above it and fails the next one, so the table
// fixes the order: input, name, definition, source, measures, visibility.
TEST_F(ReportCommands, SavingAViewChecksInOrderBeforeSending) {
  struct Case {
    const char* payload;
    const char* error;
  };
  // Some rows break two rules at once to show which is reported: a blank name wins over a null
  // definition, and a blank source over an empty measure list. A definition sent as JSON text is
  // not parsed for the caller. A measure with a blank field and the bare string "m" both count as
  // no measure, and "Tenant" fails because the visibility is matched with its case.
  const Case cases[] = {
      {R"({"input":null})", "The view did not survive the trip to the shell."},
      {R"({"input":[{"name":"n"}]})", "The view did not survive the trip to the shell."},
      {R"({"input":{"name":"  ","definition":null}})", "A report needs a name."},
      {R"({"input":{"name":"n"}})", "The report definition did not survive the trip to the shell."},
      {R"({"input":{"name":"n","definition":"{\"source\":\"d\"}"}})",
       "The report definition did not survive the trip to the shell."},
      {R"({"input":{"name":"n","definition":{"source":" ","measures":[]}}})",
       "Pick what to report on first."},
      {R"({"input":{"name":"n","definition":{"source":"d","measures":[{"field":" "},"m"]}}})",
       "A report needs at least one measure."},
      {R"({"input":{"name":"n","definition":{"source":"d","measures":[{"field":"f"}]},"visibility":"Tenant"}})",
       "A view is private, or shared with the workspace — nothing else."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call("save_report_view", c.payload).json, sentence(c.error)) << c.payload;
  // Checked once after the loop, since no row may have sent anything; no route is set up in this
  // test either.
  EXPECT_TRUE(fake.requests().empty());
}

// The choice between creating and updating depends on whether `viewId` is present, not on its
// value.
TEST_F(ReportCommands, ANewViewIsPostedAndAnyGivenIdPatched) {
  const std::string saved = R"({"data":{"view":{"id":9,"name":"n","updated_at":"u"}}})";
  fake.on("POST", "/v1/reports/views").reply(200, saved);
  // An id of 0 goes through to the route here, whereas the commands in
  // `IdsBelowOneAreRefusedBeforeSending` turn it down.
  fake.on("PATCH", "/v1/reports/views/0").reply(200, saved);
  // Held without its outer braces so that the same input can be sent alone or with a `viewId`
  // appended behind it.
  const char* input =
      R"("input":{"name":" n ","definition":{"source":"d","measures":[{"field":"f"}],"period":"p"},)"
      R"("visibility":" tenant ","other":1})";
  EXPECT_EQ(call("save_report_view", std::string("{") + input + "}").json,
            R"({"view":{"id":9,"name":"n","updated_at":"u"}})");
  // Name and visibility are trimmed and a missing description is sent as empty text. The unknown
  // keys `period`, inside the definition, and `other`, inside the input, are both dropped.
  EXPECT_EQ(
      only_request().body,
      R"({"name":"n","description":"","definition":{"source":"d","measures":[{"field":"f"}]},"visibility":"tenant"})");
  // Removes the POST from the record, so that the method read below belongs to the second call.
  // The canned answers stay in place.
  fake.clear_requests();
  EXPECT_TRUE(call("save_report_view", std::string("{") + input + R"(,"viewId":0})").ok);
  EXPECT_EQ(only_request().method, "PATCH");

  // A view whose `name` is null does not fit the shape, even though its id is fine. `rfind` with
  // position 0 can match only at the very start, so this pins the opening of the sentence and
  // leaves the detail after the colon free.
  fake.on("POST", "/v1/reports/views").reply(200, R"({"data":{"view":{"id":9,"name":null}}})");
  EXPECT_EQ(call("save_report_view", std::string("{") + input + "}")
                .json.rfind(R"("the reports service answered a shape this app does not know: )", 0),
            0u);
}

// The link handed to the user is built from the app's own base address and the answer's `path`;
// the `url` the service sent is replaced when that path is usable.
TEST_F(ReportCommands, SharesGetTheirPublicLink) {
  fake.on("POST", "/v1/reports/views/7/shares")
      .reply(200, R"({"data":{"share":{"id":3},"token":"t","path":"//public/r/t","url":"x"}})");
  const auto answer = call("publish_report_share",
                           R"({"viewId":7,"input":{"label":"  ","expires_at":" 2025-01-31T23:59:59Z "}})");
  // Compared as parsed values, so key order does not matter here. The two leading slashes of the
  // path become one in `url`, while `path` itself is passed on untouched.
  EXPECT_EQ(parsed(answer.json), parsed(R"({"share":{"id":3},"token":"t","path":"//public/r/t","url":")" +
                                        fake.base_url() + R"(/public/r/t"})"));
  // A blank label is left out of the body, and the expiry loses its outer spaces.
  EXPECT_EQ(only_request().body, R"({"expires_at":"2025-01-31T23:59:59Z"})");

  fake.clear_requests();
  // A blank path gives nothing to build a link from, so the service's own `url` of "x" must stay.
  // The answer also has no `token`, which is accepted.
  fake.on("POST", "/v1/reports/views/7/shares")
      .reply(200, R"({"data":{"share":{"id":3},"path":"  ","url":"x"}})");
  EXPECT_EQ(call("publish_report_share", R"({"viewId":7,"input":{"label":" L ","expires_at":5}})").json,
            R"({"path":"  ","share":{"id":3},"url":"x"})");
  // The expiry was the number 5, not text, and is left out instead of being refused.
  EXPECT_EQ(only_request().body, R"({"label":"L"})");
  fake.clear_requests();
  // A null input is no error for this command: it sends an empty object, which asks for a share
  // without label or expiry.
  EXPECT_TRUE(call("publish_report_share", R"({"viewId":7,"input":null})").ok);
  EXPECT_EQ(only_request().body, "{}");
}

// Ids start at 1, so 0 and negative numbers are refused locally, with a sentence that tells a view
// id from a share id.
TEST_F(ReportCommands, IdsBelowOneAreRefusedBeforeSending) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  const Case cases[] = {
      {"delete_report_view", R"({"viewId":0})",
       "That report view id is not one this workspace could have issued."},
      {"run_report_view", R"({"viewId":-1})",
       "That report view id is not one this workspace could have issued."},
      {"publish_report_share", R"({"viewId":0,"input":{}})",
       "That report view id is not one this workspace could have issued."},
      {"list_report_shares", R"({"viewId":0})",
       "That report view id is not one this workspace could have issued."},
      {"revoke_report_share", R"({"shareId":0})",
       "That share id is not one this workspace could have issued."},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.payload).json, sentence(c.error)) << c.command;
  EXPECT_TRUE(fake.requests().empty());
}

// Table of one request and one answer per row: the reply is the unwrapped `data` if it fits,
// otherwise the shape sentence.
TEST_F(ReportCommands, TheOtherReportCommandsCheckTheirAnswersShape) {
  struct Case {
    const char* command;
    const char* payload;
    const char* method;
    const char* path;
    const char* answer;
    const char* reply;  // nullptr: the shape sentence
    const char* body;
  };
  // The catalogue row shows keys coming back sorted, `max_rows` before `sources`. Counts must be
  // written as integers, so 5.0 and 1.5 both fail, while a null `expires_at` passes. The view list
  // arrives without a `data` wrapper and is taken as it stands. The two deletions do not check a
  // shape: an empty body becomes null and any `data` is handed on.
  const Case cases[] = {
      {"report_catalogue", "{}", "GET", "/v1/reports/catalogue", R"({"data":{"sources":[],"max_rows":5}})",
       R"({"max_rows":5,"sources":[]})", ""},
      {"report_catalogue", "{}", "GET", "/v1/reports/catalogue", R"({"data":{"max_rows":5}})", nullptr, ""},
      {"report_catalogue", "{}", "GET", "/v1/reports/catalogue", R"({"data":{"sources":[],"max_rows":5.0}})",
       nullptr, ""},
      {"list_report_views", "{}", "GET", "/v1/reports/views", R"({"views":[{"id":1,"updated_at":"u"}]})",
       R"({"views":[{"id":1,"updated_at":"u"}]})", ""},
      {"run_report_view", R"({"viewId":1})", "POST", "/v1/reports/views/1/run",
       R"({"data":{"view":{"id":1},"result":{}}})", R"({"result":{},"view":{"id":1}})", "{}"},
      {"run_report_view", R"({"viewId":1})", "POST", "/v1/reports/views/1/run", R"({"data":null})", nullptr,
       "{}"},
      {"list_report_shares", R"({"viewId":2})", "GET", "/v1/reports/views/2/shares",
       R"({"data":{"shares":[{"id":1,"expires_at":null}]}})", R"({"shares":[{"expires_at":null,"id":1}]})",
       ""},
      {"list_report_shares", R"({"viewId":2})", "GET", "/v1/reports/views/2/shares",
       R"({"data":{"shares":[{"id":1,"view_count":1.5}]}})", nullptr, ""},
      {"delete_report_view", R"({"viewId":3})", "DELETE", "/v1/reports/views/3", "", "null", ""},
      {"revoke_report_share", R"({"shareId":4})", "DELETE", "/v1/reports/shares/4", R"({"data":"anything"})",
       R"("anything")", ""},
  };
  for (const auto& c : cases) {
    // The rows share one fake, so the record is emptied to leave just this row's request for the
    // body check below.
    fake.clear_requests();
    fake.on(c.method, c.path).reply(200, c.answer);
    const auto answer = call(c.command, c.payload);
    if (c.reply) {
      EXPECT_EQ(answer.json, c.reply) << c.command << " " << c.answer;
    } else {
      // Only the start of the sentence is compared, because its end differs with the field that
      // failed.
      EXPECT_EQ(answer.json.rfind(R"("the reports service answered a shape this app does not know: )", 0), 0u)
          << c.command << " " << answer.json;
    }
    // Holds for the rows with a bad answer as well: running a view posts "{}", and the other
    // commands send no body.
    EXPECT_EQ(only_request().body, c.body) << c.command;
  }
}

// The answer's `data` byte for byte as the value of the whole answer gives it, or the shape sentence
// that value gets, which is how runs were checked before they were read from the text: repeated keys
// (the last one kept), escapes, a number no 64-bit integer holds, the short array forms, rows of every
// kind.
template <class R>
std::string as_the_value_gives_it(const char* answer) {
  // An empty answer never reaches the parser; it stands for a default `Json`, and the shape check
  // then decides what the caller is told.
  const auto whole = std::string_view(answer).empty() ? Result<Json>(Json()) : json::parse(answer);
  // Empty text marks an answer that does not parse. It cannot be mistaken for a result, since any
  // written JSON value has at least one character.
  if (!whole) return "";
  const auto checked = require_report_shape<R>(api::take_data(*whole));
  // The error message is written as a JSON string, the same form `call` gives it, so the caller
  // can compare success and failure alike.
  return json::write(checked ? *checked : Json(checked.error().message));
}

// The expected text is computed by `as_the_value_gives_it` and not written out, so each row
// compares two ways of reading the same answer.
TEST_F(ReportCommands, RunsAnswerTheDataOfTheWholeAnswer) {
  struct Case {
    const char* answer;
  };
  // In the third row the first `view` has a bad id and the second a good one, so reading the wrong
  // copy changes the outcome. 9223372036854775808 is one more than the largest signed 64-bit
  // integer. The last row lacks its closing brace and is the one that does not parse at all.
  const Case runs[] = {
      {R"({"data":{"view":{"id":7,"name":"V","updated_at":"u"},"result":{"columns":["b","a"],)"
       R"("rows":[{"b":2,"a":"x"},{"a":null,"z":[1,{"y":2.50}]}],"truncated":false},"zz":1},"meta":{}})"},
      {R"({"view":{"id":7},"result":{}})"},
      {R"({"data":{"view":{"id":"bad"},"view":{"id":7},"result":{}}})"},
      {R"({"data":{"view":{"id":7},"result":{},"result":{"rows":[[]]}}})"},
      {R"({"data":{"view":{"id":7},"result":{"rows":[[]]}},"data":{"view":{"id":7},"result":{}}})"},
      {R"({"data":{"view":{"id":7},"result":{"rows":["r"]}}})"},
      {R"({"data":{"view":{"id":7},"result":{"rows":{}}}})"},
      {R"({"data":{"view":{"id":7},"result":{"columns":[1]}}})"},
      {R"({"data":{"view":{"id":7},"result":{"truncated":"no"}}})"},
      {R"({"data":{"view":{"id":7.0},"result":{}}})"},
      {R"({"data":{"view":{"id":1e2},"result":{}}})"},
      {R"({"data":{"view":{"id":9223372036854775808},"result":{}}})"},
      {R"({"data":{"view":{"id":7,"name":null},"result":{}}})"},
      {R"({"data":{"view":{"id":7,"definition":null,"is_system":true},"result":{}}})"},
      {R"({"data":{"view":null,"result":{}}})"},
      {R"({"data":{"view":{"id":7}}})"},
      {R"({"data":{"view":{"id":7},"view":{"id":8},"result":{"rows":[{"n":123456789012345678901234567890}]}}})"},
      {R"({"d\u0061ta":{"vi\u0065w":{"id":7,"n\u0061me":"Caf\u00e9 \"Q\"\n"},"result":{"rows":[{"\u00e9":"\/"}]}}})"},
      {R"({"data":{"view":[7],"result":[]}})"},
      {R"({"data":{"view":[7,"n","d",null,"tenant",false,3,"extra"],"result":[]}})"},
      {R"({"data":[{"view":{"id":7},"result":{}}]})"},
      {R"({"data":null})"},
      {""},
      {"[]"},
      {R"({"data":{"view":{"id":7},"result":{}})"},
  };
  const Case previews[] = {
      {R"({"data":{"result":{"rows":[{"k":{"deep":[1,{"x":"y"}]}}],"columns":[]},"extra":[1]}})"},
      {R"({"result":{"rows":{}}})"},
      {R"({"data":{"result":null}})"},
      {R"({"data":{"result":{},"result":{"rows":[5]}}})"},
      {R"({"data":{"result":{"rows":[5]}},"data":{"result":{}}})"},
  };
  // Valid and already clean, so the outcome of a preview depends on the answer alone.
  const char* const definition = R"({"definition":{"source":"d","measures":[{"field":"f"}]}})";
  for (const auto& c : runs) {
    fake.on("POST", "/v1/reports/views/7/run").reply(200, c.answer);
    const auto got = call("run_report_view", R"({"viewId":7})");
    const std::string expected = as_the_value_gives_it<records::AppReportRun>(c.answer);
    if (expected.empty()) {
      // For text that does not parse, only the failure is required, not its wording.
      EXPECT_FALSE(got.ok) << c.answer;
    } else {
      EXPECT_EQ(got.json, expected) << c.answer;
    }
  }
  // Needs no branch for unparsable text, because each of the preview answers is well-formed JSON.
  for (const auto& c : previews) {
    fake.on("POST", "/v1/reports/preview").reply(200, c.answer);
    EXPECT_EQ(call("run_report_preview", definition).json, as_the_value_gives_it<records::AppReportPreview>(c.answer))
        << c.answer;
  }
}

TEST(ReportDefinitions, TheCleanCopy) {
  struct Case {
    const char* definition;
    const char* clean;
  };
  // Wrong or blank optional parts vanish without failing the whole: the numeric `agg`, the
  // dimension with a blank field, the empty dimension list and the filter with a blank `op`.
  // Filter values are not cleaned, so `false` and "" stay in their list. A limit of 1000 is the
  // highest that passes unchanged.
  const Case cases[] = {
      {R"({"source":"s","measures":[{"field":"f","agg":3,"label":" L "}],"dimensions":[{"field":" "},{"field":"d","period":" month "}]})",
       R"({"source":"s","measures":[{"field":"f","label":"L"}],"dimensions":[{"field":"d","period":"month"}]})"},
      {R"({"source":"s","measures":[{"field":"f"}],"dimensions":[],"filters":[{"field":"a","op":" "},{"field":"b","op":"in","value":[false,""]}]})",
       R"({"source":"s","measures":[{"field":"f"}],"filters":[{"field":"b","op":"in","value":[false,""]}]})"},
      {R"({"source":"s","measures":[{"field":"f"}],"limit":1000})",
       R"({"source":"s","measures":[{"field":"f"}],"limit":1000})"},
      {R"({"source":"s","measures":[{"field":"f"}],"limit":999})",
       R"({"source":"s","measures":[{"field":"f"}],"limit":999})"},
  };
  for (const auto& c : cases) {
    const auto clean = shape_report_definition(parsed(c.definition));
    // Stops the test here on failure, since the next line dereferences the result.
    ASSERT_TRUE(clean.has_value()) << c.definition;
    EXPECT_EQ(records::to_text(*clean), c.clean);
  }
  // These limits are dropped while the definition itself is still accepted. Only a positive
  // integer written as such counts, so 10.0 and 1e3 go too, although their values are whole. A
  // limit that is merely too high is lowered instead, as the preview test shows.
  for (const char* limit :
       {"0", "-5", "2.5", "10.0", "\"100\"", "true", "null", "9223372036854775808", "1e3"}) {
    // The limit is spliced in as raw text so that its spelling, such as 10.0 against 10, reaches
    // the parser.
    const auto clean = shape_report_definition(
        parsed(std::string(R"({"source":"s","measures":[{"field":"f"}],"limit":)") + limit + "}"));
    EXPECT_FALSE(clean->limit.has_value()) << limit;
  }
}

// Whatever number of slashes the path starts with, exactly one ends up between base and path.
TEST(ReportShareLinks, TheBaseAndThePathJoinedByOneSlash) {
  const std::optional<std::string> base = "https://app.example";
  // Spaces are trimmed first, then the three slashes collapse into one.
  EXPECT_EQ(report_share_url(parsed(R"({"path":" ///r/t "})"), base), "https://app.example/r/t");
  EXPECT_EQ(report_share_url(parsed(R"({"path":"/"})"), base), "https://app.example/");
  // A blank path and one that is not text both give no link, rather than the bare base address.
  EXPECT_EQ(report_share_url(parsed(R"({"path":"  "})"), base), std::nullopt);
  EXPECT_EQ(report_share_url(parsed(R"({"path":5})"), base), std::nullopt);
  // Without a base there is no link, however good the path is.
  EXPECT_EQ(report_share_url(parsed(R"({"path":"r"})"), std::nullopt), std::nullopt);
}

// Uses the same registration as `ReportCommands`; the separate class only gives these tests their
// own suite name.
class AnalyticsCommands : public vantrel::testing::FeatureTest<register_commands> {};

// These commands pass the answer on untouched, so the table is about the route and the query
// string.
TEST_F(AnalyticsCommands, EachAsksItsRouteAndAnswersWhole) {
  struct Case {
    const char* command;
    const char* payload;
    const char* path;
    const char* query;
  };
  // Zero `weeks`, zero `limit`, an empty `status` and a false `overdue` are left out of the query,
  // but an empty `window` is still sent as "window=". A `status` of one space is not trimmed and
  // arrives as %20. 4294967295 is the largest unsigned 32-bit number and must not wrap.
  const Case cases[] = {
      {"app_lead_snapshot", R"({"window":"90d"})", "/v1/leads/snapshot", "window=90d"},
      {"app_agent_performance", R"({"window":"a&b=c"})", "/v1/agents/performance", "window=a%26b%3Dc"},
      {"app_submission_analytics", R"({"window":""})", "/v1/submissions/analytics", "window="},
      {"app_lender_analytics", R"({"lenderRowId":"a/b","window":"90 d"})", "/v1/lenders/a%2Fb/analytics",
       "window=90%20d"},
      {"app_lender_analytics", R"({"lenderRowId":"r:1+","window":"x"})", "/v1/lenders/r%3A1%2B/analytics",
       "window=x"},
      {"app_portfolio_health", "{}", "/v1/portfolio/health", ""},
      {"app_portfolio_projection", R"({"weeks":0})", "/v1/portfolio/projection", ""},
      {"app_portfolio_projection", R"({"weeks":4294967295})", "/v1/portfolio/projection", "weeks=4294967295"},
      {"app_portfolio_aging", R"({"overdue":false,"status":"","limit":0})", "/v1/portfolio/aging", ""},
      {"app_portfolio_aging", R"({"overdue":true,"status":" ","limit":0})", "/v1/portfolio/aging",
       "overdue=true&status=%20"},
      {"app_portfolio_aging", R"({"overdue":true,"status":"late","limit":5})", "/v1/portfolio/aging",
       "overdue=true&status=late&limit=5"},
  };
  // Has a key beside `data`, so that a command which unwrapped the answer, as the report commands
  // do, would fail here.
  const std::string whole = R"({"data":{"n":1},"extra":true})";
  for (const auto& c : cases) {
    fake.clear_requests();
    fake.on("GET", c.path).reply(200, whole);
    EXPECT_EQ(call(c.command, c.payload).json, whole) << c.command << " " << c.payload;
    EXPECT_EQ(only_request().query, c.query) << c.command << " " << c.payload;
  }
  fake.clear_requests();
  // The lender id forms a path segment, so a blank one is refused before sending.
  EXPECT_EQ(call("app_lender_analytics", R"({"lenderRowId":" ","window":"x"})").json,
            sentence("That lender row id is empty."));
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace vantrel::features::reports
