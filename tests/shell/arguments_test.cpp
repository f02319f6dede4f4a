/*
 * Exercises the command table from the payload text to the answer. A set of echo commands covers
 * the parameter types, so each test sees what a body received or the exact words of the refusal.
 * invoke dispatches a call and waits for its answer; read_arguments stops before the body.
 * Parameters are read in their declared order, the first bad one ends the call, and only a
 * complete set reaches the body. The dispatcher tests add name matching, calls that run side by
 * side, the parameter descriptions and the two ways an answer can be handed over.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/text_source.hpp"
#include "core/json/write.hpp"
#include "records/engine.hpp"
#include "shell/command_table.hpp"
#include "support/invoke.hpp"

namespace vantrel::shell {
namespace {

using vantrel::testing::Answer;
using vantrel::testing::invoke;

struct Picked {
  std::string name;
  int64_t size = 0;
};
// Refusals and parameter descriptions use the quoted name PickedFile, not the name of the struct.
VANTREL_RECORD(Picked, "PickedFile", field("name", &R::name), field("size", &R::size))

std::atomic<int> body_runs{0};

// App and CallingWindow parameters are supplied by the dispatcher and take nothing from the
// payload.
Json echo_text(App&, std::string label) { return label; }
Json echo_ground(const CallingWindow& w, double r, double g, double b) {
  return Json::array({w.label, r, g, b});
}
Json echo_banner(std::string title, std::optional<std::string> body, std::optional<bool> sticky, App&) {
  // Lets the tests tell whether the body ran at all. The counter is atomic because the command is
  // registered as async and its body may run on another thread.
  ++body_runs;
  return Json::array({title, body ? Json(*body) : Json(), sticky ? Json(*sticky) : Json()});
}
// One parameter for each remaining type. An optional that was not given answers "absent", which
// keeps it apart from a JSON null: data given as null echoes null, while extra given as null
// counts as not given.
Json echo_types(int64_t id, uint32_t minutes, Json data, std::optional<Json> extra, JsonObject object, TextMap texts,
                BoolMap flags, Bytes bytes, std::vector<int64_t> ids, std::optional<std::vector<std::string>> names) {
  return Json::array({id, minutes, data, extra ? *extra : Json("absent"), records::to_value(object),
                      records::to_value(texts), records::to_value(flags), records::to_value(bytes),
                      records::to_value(ids), names ? records::to_value(*names) : Json("absent")});
}
Json echo_page(PageRef page) { return records::to_value(page); }
Json echo_provider(SignInProvider p) { return records::to_value(p); }
Json echo_channel(Channel on_event) { return on_event.id(); }
Json echo_file(Picked file) { return Json::array({file.name, file.size}); }
Json echo_number(double n) { return n; }
// A body that returns a failure answers like a refused argument, with ok false and the message as
// a JSON string, but without the "invalid args" wording.
Result<Json> refuses(App&) { return fail("That deal id is empty."); }
void nothing() {}

CommandTable table() {
  CommandTable t;
  // There is one name for each parameter, in the order of the function's signature. Supplied
  // parameters need a name too, although it is never looked up in the payload; without it the
  // names after it would belong to the wrong parameters.
  t.sync("hide_app_window", echo_text, {"app", "label"});
  t.sync("set_window_ground", echo_ground, {"webview", "r", "g", "b"});
  t.async("show_notification_banner", echo_banner, {"title", "body", "sticky", "app"});
  t.async("types", echo_types,
          {"id", "minutes", "data", "extra", "object", "texts", "flags", "bytes", "ids", "names"});
  t.async("page", echo_page, {"page"});
  t.async("provider", echo_provider, {"provider"});
  // The key in the payload is the name given here, onEvent; the C++ name of the parameter,
  // on_event, plays no part.
  t.async("live_changes", echo_channel, {"onEvent"});
  t.async("file", echo_file, {"file"});
  t.sync("number", echo_number, {"n"});
  t.async("refuses", refuses, {"app"});
  t.sync("live_stop", nothing, {});
  return t;
}

// Gives a message the form in which a refusal arrives: a JSON string with quotes and escapes.
std::string q(std::string_view s) {
  std::string out;
  json::append_string(out, s);
  return out;
}

TEST(ArgumentReading, RefusesWithTheExactText) {
  App app;
  const CommandTable t = table();
  struct Case { const char* command; const char* payload; std::string error; };
  // Where several arguments are bad, the first in declared order is named: {"r":"1","g":"x"} is
  // refused for r, and {"b":1} for the missing r. The long payloads for types therefore carry good
  // values up to the parameter under test. A payload that is an array or null has no keys and
  // reads as a missing one. Integer limits are exact: 4294967296 is one past the largest u32 and
  // 256 one past the largest u8. Malformed channel text has its own message, but a channel that is
  // not text gets the usual one.
  const Case cases[] = {
      {"hide_app_window", "{}",
       "invalid args `label` for command `hide_app_window`: command hide_app_window missing required key label"},
      {"hide_app_window", R"({"Label":"x"})",
       "invalid args `label` for command `hide_app_window`: command hide_app_window missing required key label"},
      {"hide_app_window", "[]",
       "invalid args `label` for command `hide_app_window`: command hide_app_window missing required key label"},
      {"hide_app_window", "null",
       "invalid args `label` for command `hide_app_window`: command hide_app_window missing required key label"},
      {"hide_app_window", R"({"label":null})",
       "invalid args `label` for command `hide_app_window`: invalid type: null, expected a string"},
      {"set_window_ground", R"({"b":1})",
       "invalid args `r` for command `set_window_ground`: command set_window_ground missing required key r"},
      {"set_window_ground", R"({"r":"1","g":"x"})",
       "invalid args `r` for command `set_window_ground`: invalid type: string \"1\", expected f64"},
      {"show_notification_banner", R"({"title":"t","body":5})",
       "invalid args `body` for command `show_notification_banner`: invalid type: integer `5`, expected a string"},
      {"types", R"({"id":7.0})", "invalid args `id` for command `types`: invalid type: floating point `7.0`, expected i64"},
      {"types", R"({"id":9223372036854775808})",
       "invalid args `id` for command `types`: invalid value: integer `9223372036854775808`, expected i64"},
      {"types", R"({"id":1,"minutes":-1})", "invalid args `minutes` for command `types`: invalid value: integer `-1`, expected u32"},
      {"types", R"({"id":1,"minutes":4294967296})",
       "invalid args `minutes` for command `types`: invalid value: integer `4294967296`, expected u32"},
      {"types", R"({"id":1,"minutes":1})", "invalid args `data` for command `types`: command types missing required key data"},
      {"types", R"({"id":1,"minutes":1,"data":null,"object":[]})",
       "invalid args `object` for command `types`: invalid type: sequence, expected a map"},
      {"types", R"({"id":1,"minutes":1,"data":null,"object":{},"texts":{"a":"x","b":1}})",
       "invalid args `texts` for command `types`: invalid type: integer `1`, expected a string"},
      {"types", R"({"id":1,"minutes":1,"data":null,"object":{},"texts":{},"flags":{"a":"yes"}})",
       "invalid args `flags` for command `types`: invalid type: string \"yes\", expected a boolean"},
      {"types", R"({"id":1,"minutes":1,"data":null,"object":{},"texts":{},"flags":{},"bytes":[1,256]})",
       "invalid args `bytes` for command `types`: invalid value: integer `256`, expected u8"},
      {"types", R"({"id":1,"minutes":1,"data":null,"object":{},"texts":{},"flags":{},"bytes":[],"ids":[1,"2",3.5]})",
       "invalid args `ids` for command `types`: invalid type: string \"2\", expected i64"},
      {"page", R"({"page":"board"})", "invalid args `page` for command `page`: invalid type: unit variant, expected newtype variant"},
      {"page", R"({"page":{}})", "invalid args `page` for command `page`: invalid value: map, expected map with a single key"},
      {"page", R"({"page":{"board":"a","definition":"b"}})",
       "invalid args `page` for command `page`: invalid value: map, expected map with a single key"},
      {"page", R"({"page":{"boards":"a"}})",
       "invalid args `page` for command `page`: unknown variant `boards`, expected `board` or `definition`"},
      {"page", R"({"page":5})", "invalid args `page` for command `page`: invalid type: integer `5`, expected string or map"},
      {"page", R"({"page":{"board":5}})", "invalid args `page` for command `page`: invalid type: integer `5`, expected a string"},
      {"provider", R"({"provider":"apple"})",
       "invalid args `provider` for command `provider`: unknown variant `apple`, expected `google` or `microsoft`"},
      {"provider", R"({"provider":true})",
       "invalid args `provider` for command `provider`: invalid type: boolean `true`, expected string or map"},
      {"live_changes", R"({"onEvent":"x__CHANNEL__:7"})",
       "invalid channel value `x__CHANNEL__:7`, expected a string in the `__CHANNEL__:ID` format"},
      {"live_changes", R"({"onEvent":"__CHANNEL__:-7"})",
       "invalid channel value `__CHANNEL__:-7`, expected a string in the `__CHANNEL__:ID` format"},
      {"live_changes", R"({"onEvent":"__CHANNEL__:4294967296"})",
       "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format"},
      {"live_changes", R"({"onEvent":"__CHANNEL__:"})",
       "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
      {"live_changes", R"({"onEvent":"__CHANNEL__:7 "})",
       "invalid channel value `__CHANNEL__:7 `, expected a string in the `__CHANNEL__:ID` format"},
      {"live_changes", R"({"onEvent":7})", "invalid args `onEvent` for command `live_changes`: invalid type: integer `7`, expected a string"},
      {"file", R"({"file":{"name":"a"}})", "invalid args `file` for command `file`: missing field `size`"},
      {"file", R"({"file":[]})", "invalid args `file` for command `file`: invalid length 0, expected struct PickedFile with 2 elements"},
      {"file", R"({"file":"a"})", "invalid args `file` for command `file`: invalid type: string \"a\", expected struct PickedFile"},
      {"refuses", "{}", "That deal id is empty."},
  };
  for (const auto& c : cases) {
    auto a = invoke(t, app, c.command, std::string(c.payload));
    // A refused call still counts as handled; not handled is kept for a name the table does not
    // know.
    EXPECT_TRUE(a.handled) << c.payload;
    EXPECT_FALSE(a.ok) << c.payload;
    EXPECT_EQ(a.json, q(c.error)) << c.command << " " << c.payload;
  }
}

TEST(ArgumentReading, AcceptsWhatEachTypeTakes) {
  App app;
  const CommandTable t = table();
  struct Case { const char* command; const char* payload; const char* answer; };
  // The counterpart of the refusals. Undeclared keys are ignored, also inside a record, and null
  // for an optional parameter means not given. A whole number is fine for a floating-point
  // parameter and comes back as 3.0. Objects come back with sorted keys. A channel id may carry a
  // plus sign and may reach 4294967295. live_stop has no parameters, so its payload may be
  // anything that parses.
  const Case cases[] = {
      {"hide_app_window", R"({"label":"x","extra":1})", R"("x")"},
      {"hide_app_window", R"({"label":""})", R"("")"},
      {"set_window_ground", R"({"r":1,"g":2.5,"b":-3})", R"(["main",1.0,2.5,-3.0])"},
      {"show_notification_banner", R"({"title":"t","body":null})", R"(["t",null,null])"},
      {"show_notification_banner", R"({"title":"t","sticky":true,"body":"b"})", R"(["t","b",true])"},
      {"types", R"({"id":-5,"minutes":4294967295,"data":null,"extra":null,"object":{"b":[1],"a":{}},"texts":{"k":"v"},)"
                R"("flags":{"f":false},"bytes":[0,255],"ids":[],"names":null})",
       R"([-5,4294967295,null,"absent",{"a":{},"b":[1]},{"k":"v"},{"f":false},[0,255],[],"absent"])"},
      {"page", R"({"page":{"definition":"deals"}})", R"({"definition":"deals"})"},
      {"page", R"({"page":{"board":"6b1f"}})", R"({"board":"6b1f"})"},
      {"provider", R"({"provider":"microsoft"})", R"("microsoft")"},
      {"live_changes", R"({"onEvent":"__CHANNEL__:+7"})", "7"},
      {"live_changes", R"({"onEvent":"__CHANNEL__:4294967295"})", "4294967295"},
      {"file", R"({"file":{"name":"a.pdf","size":3,"other":true}})", R"(["a.pdf",3])"},
      {"number", R"({"n":3})", "3.0"},
      {"live_stop", "[1,2]", "null"},
  };
  for (const auto& c : cases) {
    auto a = invoke(t, app, c.command, std::string(c.payload));
    EXPECT_TRUE(a.ok) << c.command << " " << c.payload << " " << a.json;
    EXPECT_EQ(a.json, c.answer) << c.command << " " << c.payload;
  }
}

// Payloads of a megabyte and more have their long strings read apart from the rest; what each
// command receives, and every refusal, must be what reading the whole text gives.
TEST(ArgumentReading, LongPayloadsReadAsTheWholeTextWould) {
  App app;
  const CommandTable t = table();
  // 2 MiB, enough on its own to take a payload past a megabyte. The 100 KiB string beside it gives
  // a payload with more than one long string.
  const std::string big(std::size_t{2} << 20, 'A');
  const std::string mid(std::size_t{100} << 10, 'b');
  const std::string file = "invalid args `file` for command `file`: ";
  struct Case {
    std::string payload;
    std::string answer;  // empty: refused with the whole text's own parse error
  };
  const Case cases[] = {
      {R"({"file":{"name":")" + big + R"(","size":3}})", "[" + q(big) + ",3]"},
      {R"({"file":{"name":")" + mid + R"(","name":")" + big + R"(","size":1}})", "[" + q(big) + ",1]"},
      {R"({"file":{"name":")" + mid + R"(","size":2},"x":[")" + big + R"(",")" + mid + R"("]})",
       "[" + q(mid) + ",2]"},
      {R"({"file":{"name":"\u00010","size":1},"x":")" + big + R"("})", R"(["\u00010",1])"},
      {R"({"x":"\u00010","file":{"name":")" + big + R"(","size":1}})", "[" + q(big) + ",1]"},
      {R"({"x":"\\u00010","file":{"name":")" + big + R"(","size":1}})", "[" + q(big) + ",1]"},
      {R"({"file":{"name":")" + big + R"(\"é","size":4}})", "[" + q(big + "\"é") + ",4]"},
      {R"({"file":{"name":")" + big + R"(","size":3})", ""},
      {R"({"file":{"name":")" + big + R"(" "size":3}})", ""},
      {R"({"file":{"name":")" + big + R"(","size":3}} ")" + mid + R"(")", ""},
      {R"({"file":{"name":")" + big + "\x01" + R"(","size":3}})", ""},
      {R"({"file":{"name":")" + big, ""},
  };
  for (const auto& c : cases) {
    auto a = invoke(t, app, "file", c.payload);
    // Failure messages name a case by its first 40 and last 30 bytes, as the payload runs to
    // megabytes.
    const std::string shown = c.payload.substr(0, 40) + "..." + c.payload.substr(c.payload.size() - 30);
    if (c.answer.empty()) {
      EXPECT_FALSE(a.ok) << shown;
      // The expected message comes from parsing the whole payload here, so any position it
      // mentions has to refer to the full text and not to a shortened one.
      EXPECT_EQ(a.json, q(file + json::parse(c.payload).error().message)) << shown;
    } else {
      EXPECT_TRUE(a.ok) << shown;
      EXPECT_EQ(a.json, c.answer) << shown;
    }
  }
}

TEST(ArgumentReading, BytesPayloadIsRefusedByTheFirstPayloadParameter) {
  App app;
  const CommandTable t = table();
  // The first parameter, the App, takes nothing from the payload, so the refusal falls on label.
  auto a = invoke(t, app, "hide_app_window", RawBytes{{1, 2}});
  EXPECT_EQ(a.json, q("invalid args `label` for command `hide_app_window`: command hide_app_window expected a value for "
                      "key label but the IPC call used a bytes payload"));
  // A command with no payload parameters runs as usual.
  EXPECT_TRUE(invoke(t, app, "live_stop", RawBytes{{1}}).ok);
}

TEST(Dispatcher, MatchesWholeNamesOnly) {
  App app;
  CommandTable t;
  t.sync("get_state", nothing, {});
  // The explicit length of 10 keeps the zero byte after the nine letters; built from the literal
  // alone, the string would be the valid name. The very long name must simply fail to match.
  const std::string names[] = {"Get_state", "get_state ", "get_stat", "", std::string("get_state\0", 10),
                               "plugin:window|close", std::string(100000, 'g')};
  for (const auto& name : names) EXPECT_FALSE(invoke(t, app, name, std::string("{}")).handled) << name;
  EXPECT_TRUE(invoke(t, app, "get_state", std::string("{}")).ok);
}

TEST(Dispatcher, AsyncCallsReturnBeforeReadingAndRunSideBySide) {
  App app;
  CommandTable t;
  // Static because the lambda has to stay without captures: the plus sign turns it into the plain
  // function pointer that the table is given.
  static std::atomic<int> running{0}, peak{0};
  static std::promise<void> release;
  t.async("slow", +[](std::string) -> Json {
    const int now = ++running;
    int seen = peak.load();
    // Raises the peak to the count just seen. A failed exchange puts the current peak into seen,
    // so the loop ends as soon as another thread has stored a value at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
    // get_future may be called only once on a promise. The static is initialised by a single
    // thread, and the bodies then all wait on the same shared future.
    static std::shared_future<void> gate = release.get_future().share();
    gate.wait();
    --running;
    return true;
  }, {"label"});
  std::vector<std::future<Answer>> answers;
  // invoke waits for its answer, so each call needs a thread of its own. The loop after this one
  // leaves only when eight bodies are inside at the same time; if calls ran one after another, the
  // first would wait at the gate and the test would hang instead of reporting a failure.
  for (int i = 0; i < 8; ++i)
    answers.push_back(std::async(std::launch::async, [&] { return invoke(t, app, "slow", std::string(R"({"label":"x"})")); }));
  while (peak.load() < 8) std::this_thread::yield();
  // Opens the gate only after all eight were seen inside, and it stays open.
  release.set_value();
  for (auto& f : answers) EXPECT_TRUE(f.get().ok);
  // A missing argument of an async command is reported by the task, after dispatch said handled.
  auto a = invoke(t, app, "slow", std::string("{}"));
  EXPECT_TRUE(a.handled);
  EXPECT_EQ(a.json, q("invalid args `label` for command `slow`: command slow missing required key label"));
}

TEST(Dispatcher, BodyDoesNotRunWhenAnArgumentFails) {
  App app;
  const CommandTable t = table();
  // The counter is shared by the whole program, so it starts from zero here whatever ran before.
  body_runs = 0;
  // body is given but title, which comes first and is required, is not; after the reset, a count
  // of 1 at the end can only come from the second call.
  invoke(t, app, "show_notification_banner", std::string(R"({"body":"b"})"));
  EXPECT_EQ(body_runs.load(), 0);
  invoke(t, app, "show_notification_banner", std::string(R"({"title":"t"})"));
  EXPECT_EQ(body_runs.load(), 1);
}

// The descriptions follow from the C++ parameter types, with only the names coming from the table:
// a question mark stands for an optional, double reads as number, and a record shows its quoted
// name. Supplied parameters are listed too, while a command without parameters says none.
TEST(Dispatcher, RowsDescribeParametersAsTheTableWritesThem) {
  const CommandTable t = table();
  EXPECT_EQ(t.find("show_notification_banner")->parameters(),
            "`title` text; `body` text?; `sticky` boolean?; `app` application handle");
  EXPECT_EQ(t.find("set_window_ground")->parameters(), "`webview` calling window; `r` number; `g` number; `b` number");
  EXPECT_EQ(t.find("types")->parameters(),
            "`id` int64; `minutes` uint32; `data` json; `extra` json?; `object` object; `texts` text map; "
            "`flags` boolean map; `bytes` bytes; `ids` list of int64; `names` list of text?");
  EXPECT_EQ(t.find("file")->parameters(), "`file` record `PickedFile`");
  EXPECT_EQ(t.find("live_changes")->parameters(), "`onEvent` channel");
  EXPECT_EQ(t.find("live_stop")->parameters(), "none");
}

// A value goes to a caller that takes text not yet written as such, and is written where that caller
// puts it; any other caller gets it as its text. Both read the same bytes; a refusal is text either way.
TEST(Dispatcher, AnswersAreWrittenWhereTheCallerTakesThem) {
  App app;
  CommandTable t;
  t.sync("record", +[] { return Picked{"a\"b", 7}; }, {});
  t.sync("value", +[] { return Json{{"z", 1}, {"a", "x"}}; }, {});
  // A parsed document is handed over by a different route from a Json value but has to read the
  // same: keys sorted, so a comes before z, and the control character still escaped.
  t.sync("document", +[]() -> Result<json::Document> {
    return json::Document::parse(std::string_view(R"({"z":[1],"a":"\u0001"})"));
  }, {});
  t.sync("refused", +[]() -> Result<Json> { return fail("No."); }, {});
  struct Case {
    const char* name;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"record", true, R"({"name":"a\"b","size":7})"},
      {"value", true, R"({"a":"x","z":1})"},
      {"document", true, R"({"a":"\u0001","z":[1]})"},
      {"refused", false, R"("No.")"},
  };
  for (const auto& c : cases) {
    const Answer plain = invoke(t, app, c.name, std::string("{}"));
    EXPECT_EQ(plain.ok, c.ok) << c.name;
    EXPECT_EQ(plain.json, c.text) << c.name;

    std::optional<std::pair<bool, std::string>> answer;
    Invocation inv;
    inv.name = c.name;
    // The prefixes show which of the two callbacks was used. The text must arrive in pieces
    // through the second one when the call succeeds, and as finished text through the first one
    // when it is refused.
    inv.reply = Reply([&](bool ok, std::string json) { answer.emplace(ok, "text: " + json); }, {},
                      [&](json::TextSource text) {
                        std::string written = "unwritten: ";
                        text.write_in_pieces([&](std::string_view piece) { written.append(piece); });
                        answer.emplace(true, std::move(written));
                      });
    EXPECT_TRUE(t.dispatch(app, std::move(inv)));
    EXPECT_EQ(answer, (std::pair<bool, std::string>{c.ok, (c.ok ? "unwritten: " : "text: ") + std::string(c.text)}))
        << c.name;
  }
}

// Reading a call's arguments alone answers at once, on the calling thread, and never runs the body.
TEST(ArgumentReading, ReadingArgumentsAloneNeverRunsTheBody) {
  App app;
  const CommandTable t = table();
  body_runs = 0;
  // The reply writes to a local variable by reference, which works only because read_arguments
  // answers before it returns.
  const auto read = [&](std::string name, std::string payload) {
    std::optional<std::pair<bool, std::string>> answer;
    Invocation inv;
    inv.name = std::move(name);
    inv.payload = std::move(payload);
    inv.reply = Reply([&](bool ok, std::string json) { answer.emplace(ok, std::move(json)); });
    EXPECT_TRUE(t.read_arguments(app, std::move(inv)));
    EXPECT_TRUE(answer.has_value()) << "answered before read_arguments returned";
    return answer.value_or(std::pair<bool, std::string>{false, "no answer"});
  };
  EXPECT_EQ(read("show_notification_banner", R"({"title":"t"})"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(read("show_notification_banner", R"({"title":1})"),
            (std::pair<bool, std::string>{
                false, R"("invalid args `title` for command `show_notification_banner`: invalid type: integer `1`, expected a string")"}));
  // Run normally, this command always fails; here it answers null with ok true, because its
  // arguments are fine and the body is left out.
  EXPECT_EQ(read("refuses", "{}"), (std::pair<bool, std::string>{true, "null"}));
  EXPECT_EQ(body_runs.load(), 0);
  Invocation unknown;
  unknown.name = "no_such_command";
  // An unknown name is reported through the return value, as with dispatch, so the invocation
  // needs no reply.
  EXPECT_FALSE(t.read_arguments(app, std::move(unknown)));
}

}  // namespace
}  // namespace vantrel::shell
