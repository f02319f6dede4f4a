/*
 * Checks the round trip between a row of the leads page and a Lead, and the smaller readers around
 * it. Columns are indexed by their source, cells are read through that index, and a patch is
 * translated back from field names to column ids before it is sent. The save test runs this whole
 * path against a fake server, where the page definition must be fetched before the row can be
 * written. The remaining tests decode tag facets, scripts, script suggestions and member names
 * from answers whose shape may vary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/definitions/leads.hpp"
#include "records/lenient.hpp"
#include "pages_fixture.hpp"
#include "support/record_pages.hpp"

namespace vantrel::features::definitions::testing {
namespace {

using vantrel::testing::parsed;

// The leads page of the fixture: c1 business, c5 status, c7 requested, c8 position, c9 needs_reply,
// c10 fico, c11 tags (a tags column), c12 created, c13 last_activity, c15 value; no city column.
LeadColumns fixture_columns() {
  // Relies on the leads page being the first entry of the fixture's data list.
  const Json pages = parsed(vantrel::testing::record_pages_answer());
  auto leads = records::from_value<records::BoardDefinition>(pages["data"][0]);
  return records::columns_by_source(leads.value().columns);
}

Json row_with(std::string_view cells) {
  // The id carries spaces on purpose: the expected record keeps them, although cell texts are
  // trimmed.
  return parsed(std::string(R"({"id":" L1 ","cells":)") + std::string(cells) + "}");
}

TEST(LeadRecord, EveryKeyInOrderFromTheRow) {
  // Each cell exercises a fallback or a reader: the blank status becomes new, yes counts as one
  // unread response, 0.7k becomes 700, and the absent last activity takes the created date.
  const Lead lead = lead_from_row(
      row_with(R"({"c1":" Acme ","c5":"  ","c7":"$25,000","c8":"3rd","c9":"yes","c10":"0.7k","c12":"2026-01-02"})"),
      fixture_columns());
  // The whole text is compared, so the order of the keys, the defaults and the choice between null
  // and an empty string are all fixed. A new field of Lead has to be added here and to the count
  // below.
  EXPECT_EQ(
      records::to_text(lead),
      R"({"id":" L1 ","business":"Acme","contact":"","contactTitle":"","email":"","additionalEmails":"","phone":"",)"
      R"("businessPhone":"","mobilePhone":"","additionalPhones":"","address":"","city":"","state":"","zip":"",)"
      R"("website":"","status":"new","assignee":null,"owners":[],"ownerId":null,"groupId":null,"importJobId":null,)"
      R"("prospectType":null,"sourceChannel":null,"followUp":null,"lastActivity":"2026-01-02","unreadResponses":1,)"
      R"("lastResponse":null,"value":null,"source":null,"tags":[],"industry":"","requested":25000.0,)"
      R"("monthlyRevenue":0.0,"timeInBusinessMonths":0,"fico":700,"position":3,"funder":null,"offer":null,)"
      R"("factorRate":null,"termMonths":null,"docs":null,"submitted":null,"created":"2026-01-02","notes":"",)"
      R"("appLink":"","positionNames":"","currentPositions":"","reverseConsolidation":"","statementsMissing":"",)"
      R"("smsStatus":null,"smsStatusText":"","smsRemarks":"","nextMessageOut":null,"lastMessageIn":null,)"
      R"("lastMessageOut":null,"ein":"","businessStartDate":"","employeeCount":"","updated":null,"ssn":"",)"
      R"("ownerDob":"","filesUrl":"","smsResponseId":"","activityCount":0,"linkedFacilities":0,"merchant":""})");
  EXPECT_EQ(records::spec_of<Lead>().size, 66u);
}

TEST(LeadRecord, CellReaders) {
  struct Amount {
    const char* text;
    double value;
  };
  // Characters such as $, commas and letters are dropped before reading, which is why 1e999
  // becomes 1999. A minus sign is not dropped, so 5-10k is no number and gives 0, and -300 gives 0
  // as well. A k multiplies by a thousand, but 15000k stays 15000 because the number is already
  // large.
  const Amount amounts[] = {
      {"$25,000", 25000}, {"25k", 25000}, {"2.5K", 2500},  {"15000k", 15000}, {"5-10k", 0}, {"-300", 0},
      {"1,250.50", 1250.5}, {"", 0},    {"-", 0},         {"..", 0},         {"1e999", 1999}, {"abc", 0},
      {"1.", 1},            {".5k", 500},
  };
  for (const auto& a : amounts) EXPECT_EQ(lead_amount(a.text), a.value) << a.text;
  // A hundred thousand nines exceed the range of a double, and the conversion must then stop at
  // the int64_t limit. As a fraction the same digits round to exactly 1.0.
  const std::string huge(100000, '9');
  EXPECT_EQ(records::saturating_i64(lead_amount(huge)), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(lead_amount("0." + huge), 1.0);
  // The conversion cuts the fraction off instead of rounding, and NaN, which has no order, becomes
  // 0.
  EXPECT_EQ(records::saturating_i64(712.9), 712);
  EXPECT_EQ(records::saturating_i64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(records::saturating_i64(std::nan("")), 0);

  struct Count {
    const char* text;
    int64_t count;
  };
  // An empty cell means no replies and a negative count is raised to 0. Other text that is not a
  // whole int64_t, such as yes or a number too long to fit, still shows that something is there
  // and counts as 1.
  const Count counts[] = {{"", 0},   {"3", 3},  {"-2", 0}, {"+4", 4}, {"yes", 1}, {"+", 1},
                          {"1.5", 1}, {"99999999999999999999", 1}};
  for (const auto& c : counts) EXPECT_EQ(lead_reply_count(c.text), c.count) << c.text;

  struct Position {
    const char* text;
    int position;
  };
  // The digit may stand anywhere in the text, and 1 is the answer when neither 2 nor 3 is found.
  const Position positions[] = {{"2nd", 2}, {"3rd", 3}, {"4th", 1}, {"first", 1}, {"", 1}, {"x32", 3}};
  for (const auto& p : positions) EXPECT_EQ(lead_position(p.text), p.position) << p.text;

  // Only a JSON list of strings is split into tags. Unlike cell_list, other text is not cut at
  // commas, so "a, b" stays one tag.
  EXPECT_EQ(lead_tags(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(lead_tags("a, b"), (std::vector<std::string>{"a, b"}));
  EXPECT_EQ(lead_tags("[1,2]"), (std::vector<std::string>{"[1,2]"}));
  // Deeply nested brackets must come back as one plain tag, not exhaust the stack.
  EXPECT_EQ(lead_tags(std::string(50000, '[')), (std::vector<std::string>{std::string(50000, '[')}));
  EXPECT_TRUE(lead_tags("  ").empty());
}

TEST(LeadRecord, ReadsTheLastColumnOfASourceAndWritesTheSame) {
  // Two columns share a source, and the later one must win for reading and writing alike, or a
  // saved value would not be the one shown. The id a/b~1 holds both characters that are special in
  // a JSON Pointer, so it passes only if ids are used as plain member names.
  std::vector<records::DefinitionColumn> columns(3);
  columns[0].id = "first";
  columns[0].source = "crm:lead.business";
  columns[1].id = "a/b~1";
  columns[1].source = "crm:lead.business";
  columns[2].id = "t";
  columns[2].source = "crm:lead.tags";
  columns[2].kind = "tags";
  const auto map = records::columns_by_source(columns);
  const Json row = parsed(R"({"id":"1","cells":{"first":"Old","a/b~1":"New","t":" [\"x\"] "}})");
  EXPECT_EQ(lead_cell_text(row, map, "crm:lead.business"), "New");
  EXPECT_EQ(lead_from_row(row, map).tags, (std::vector<std::string>{"x"}));
  // A cell that is not a string reads as empty, and a row that is not an object still gives a Lead
  // with its defaults.
  EXPECT_EQ(lead_from_row(parsed(R"({"id":1,"cells":{"a/b~1":5}})"), map).business, "");
  EXPECT_EQ(lead_from_row(parsed("[1]"), map).status, "new");

  auto cells = lead_patch_cells(columns, parsed(R"({"business":"Acme"})"));
  ASSERT_TRUE(cells) << cells.error().message;
  EXPECT_EQ(*cells, (std::map<std::string, std::string>{{"a/b~1", "Acme"}}));

  struct Case {
    const char* patch;
    const char* cells;
  };
  // In a text column null clears the cell, a list is joined with commas and an object is kept as
  // JSON text. In a tags column the cell holds a JSON list as text: entries are trimmed, and
  // blanks and non-strings are dropped. When nothing is left the cell becomes empty text, not an
  // empty list.
  const Case cases[] = {
      {R"({"business":null})", R"({"a/b~1":""})"},
      {R"({"business":5})", R"({"a/b~1":"5"})"},
      {R"({"business":["a","b"]})", R"({"a/b~1":"a, b"})"},
      {R"({"business":{"k":true}})", R"({"a/b~1":"{\"k\":true}"})"},
      {R"({"tags":" x "})", R"({"t":"[\"x\"]"})"},
      {R"({"tags":[" a ",1,"  ","b"]})", R"({"t":"[\"a\",\"b\"]"})"},
      {R"({"tags":"  "})", R"({"t":""})"},
      {R"({"tags":["",""]})", R"({"t":""})"},
      {R"({"tags":7})", R"({"t":""})"},
  };
  for (const auto& c : cases) {
    auto out = lead_patch_cells(columns, parsed(c.patch));
    ASSERT_TRUE(out) << c.patch;
    // Collected into a Json object so that the whole map can be compared as one text.
    Json written = Json::object();
    for (const auto& [id, text] : *out) written[id] = text;
    EXPECT_EQ(json::write(written), c.cells) << c.patch;
  }
  EXPECT_EQ(lead_patch_cells(columns, parsed("{}")).error().message, "Nothing was changed.");
  // One unknown field refuses the whole patch, even though business has a column. The unknown
  // names are listed in sorted order, not in the order of the patch.
  EXPECT_EQ(lead_patch_cells(columns, parsed(R"({"zeta":1,"business":"x","alpha":2})")).error().message,
            "This workspace's leads page has no column for alpha, zeta — that field is not part of the finance "
            "pack, so it cannot be saved here.");
}

TEST_F(PagesTest, SavingALeadWritesItsColumns) {
  fake.on("GET", "/v1/definitions").reply(200, vantrel::testing::record_pages_answer());
  fake.on("PATCH", "/v1/definitions/leads/rows/L1").reply(200, R"({"data":{}})");
  auto saved = save_lead_row(env.app, "L1", parsed(R"({"business":"Acme"})"));
  ASSERT_TRUE(saved) << saved.error().message;
  // The order matters: the definition is needed to learn that business is stored in c1.
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/v1/definitions");
  EXPECT_EQ(sent[1].method, "PATCH");
  EXPECT_EQ(sent[1].body, R"({"cells":{"c1":"Acme"}})");

  // The unknown field is found only after the definition has been read, so what must not happen is
  // the PATCH.
  fake.clear_requests();
  saved = save_lead_row(env.app, "L1", parsed(R"({"business":"Acme","nickname":"A"})"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message,
            "This workspace's leads page has no column for nickname — that field is not part of the finance pack, "
            "so it cannot be saved here.");
  EXPECT_EQ(fake.count("PATCH", "/v1/definitions/leads/rows/L1"), 0u);

  // A blank row id is refused before anything is sent, the definition request included.
  fake.clear_requests();
  EXPECT_EQ(save_lead_row(env.app, " ", parsed(R"({"business":"Acme"})")).error().message, "That row id is empty.");
  EXPECT_TRUE(fake.requests().empty());

  // With no leads page in the answer, saving and fetching report it in different words.
  fake.on("GET", "/v1/definitions").reply(200, R"({"data":[]})");
  EXPECT_EQ(save_lead_row(env.app, "L1", parsed(R"({"business":"Acme"})")).error().message,
            "This workspace has no leads page to edit.");
  EXPECT_EQ(fetch_leads_definition(env.app).error().message, "This workspace has no leads page yet.");
}

TEST(LeadRecord, AnswersOfARowRead) {
  const auto map = fixture_columns();
  auto lead = lead_from_answer(parsed(R"({"data":{"id":"9","cells":{"c1":"B"}}})"), map);
  ASSERT_TRUE(lead);
  EXPECT_EQ(lead->business, "B");
  // An answer needs a string id that is not blank. This is stricter than lead_from_row, which
  // accepts any row.
  for (const char* bad : {R"({"data":{"id":" "}})", R"({"data":{"id":9}})", "null", R"({"data":null})"})
    EXPECT_EQ(lead_from_answer(parsed(bad), map).error().message, "The leads page answered no lead for that id.")
        << bad;
}

TEST(LeadFacets, TagValuesInEitherFormAndSearched) {
  // The status column holds a vip too, so a result with it would show that values were taken from
  // outside the tags column.
  const char* columns =
      R"([{"key":"status","label":"S","values":[{"value":"vip","label":"v","count":1}]},)"
      R"({"key":"tags","label":"T","values":[{"value":"VIP","label":"v","count":1},)"
      R"({"value":"Ölvi","label":"o","count":2},{"value":"other","label":"x","count":3}]}])";
  // The column list may be the data itself or sit under a columns member, and both must decode
  // alike.
  for (const std::string& answer : {std::string(R"({"data":)") + columns + "}",
                                   std::string(R"({"data":{"columns":)") + columns + "}}"}) {
    auto all = decode_lead_facets(parsed(answer), std::nullopt);
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_EQ(*all, (std::vector<std::string>{"VIP", "Ölvi", "other"}));
    // The search is trimmed and ignores case, so VI is found in VIP and in Ölvi. The next check
    // needs case folding beyond ASCII to match Ö, and a blank search filters nothing.
    EXPECT_EQ(decode_lead_facets(parsed(answer), std::string(" VI ")).value(),
              (std::vector<std::string>{"VIP", "Ölvi"}));
    EXPECT_EQ(decode_lead_facets(parsed(answer), std::string("ÖL")).value(), (std::vector<std::string>{"Ölvi"}));
    EXPECT_EQ(decode_lead_facets(parsed(answer), std::string("  ")).value().size(), 3u);
  }
  EXPECT_TRUE(decode_lead_facets(parsed(R"({"data":[]})"), std::nullopt).value().empty());
  // An empty list of columns is a valid answer without tags, whereas a column with a malformed key
  // is an error.
  auto bad = decode_lead_facets(parsed(R"({"data":[{"key":1}]})"), std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("unexpected response shape: invalid type: integer `1`"))
      << bad.error().message;
  EXPECT_EQ(decode_lead_facets(parsed("{}"), std::nullopt).error().message,
            "unexpected response shape: missing field `data`");
}

TEST(LeadScripts, ResolutionAndSuggestions) {
  struct Case {
    const char* answer;
    const char* script;
  };
  // When source_context is not an object, it is filled in from the id: a non-zero whole number
  // within int64_t counts as set on the row, anything else as static. 9223372036854775808 is one
  // past the limit and is therefore static. A source_context that is an object is kept as sent. In
  // these cases can_clear is true just where resolved_from is row.
  const Case cases[] = {
      {R"({"id":12})", R"({"can_clear":true,"id":12,"source_context":{"resolved_from":"row"}})"},
      {R"({"data":{"id":-3,"source_context":7}})", R"({"can_clear":true,"id":-3,"source_context":{"resolved_from":"row"}})"},
      {R"({"id":0})", R"({"can_clear":false,"id":0,"source_context":{"resolved_from":"static"}})"},
      {R"({"id":"12"})", R"({"can_clear":false,"id":"12","source_context":{"resolved_from":"static"}})"},
      {R"({"id":1.5})", R"({"can_clear":false,"id":1.5,"source_context":{"resolved_from":"static"}})"},
      {R"({"id":9223372036854775808})",
       R"({"can_clear":false,"id":9223372036854775808,"source_context":{"resolved_from":"static"}})"},
      {R"({"id":5,"source_context":{"resolved_from":"page","x":1}})",
       R"({"can_clear":false,"id":5,"source_context":{"resolved_from":"page","x":1}})"},
  };
  for (const auto& c : cases) {
    auto script = lead_script_from_answer(parsed(c.answer), true);
    ASSERT_TRUE(script) << c.answer;
    EXPECT_EQ(json::write(*script), c.script) << c.answer;
  }
  // The second argument can veto clearing even when the id comes from the row.
  EXPECT_FALSE(lead_script_from_answer(parsed(R"({"id":12})"), false).value()["can_clear"].get<bool>());
  EXPECT_EQ(lead_script_from_answer(parsed("[]"), true).error().message,
            "unexpected response shape: the script is not an object");

  // When matched is missing or not a boolean, it is worked out from whether the suggestion has any
  // text. A real boolean is kept, and the suggestion itself is not trimmed.
  EXPECT_EQ(json::write(script_suggestion_from_answer(parsed(R"({"data":{"suggestion":" "}})")).value()),
            R"({"matched":false,"suggestion":" "})");
  EXPECT_EQ(json::write(script_suggestion_from_answer(parsed(R"({"suggestion":"Say hi","matched":"no"})")).value()),
            R"({"matched":true,"suggestion":"Say hi"})");
  EXPECT_EQ(json::write(script_suggestion_from_answer(parsed(R"({"matched":false,"suggestion":"x"})")).value()),
            R"({"matched":false,"suggestion":"x"})");
  EXPECT_EQ(script_suggestion_from_answer(parsed(R"({"data":"x"})")).error().message,
            "unexpected response shape: the suggestion is not an object");
}

TEST(LeadMembers, DisplayNames) {
  // The name falls back from the trimmed display name to the trimmed email and then to the account
  // id. An id not in the list, or a list that is not an array, gives back the id that was asked
  // for.
  const Json members = parsed(
      R"([{"accountId":"u0","displayName":"Zed"},{"accountId":"u1","displayName":"  ","email":" a@b.c "},)"
      R"({"accountId":"u2","displayName":" Ann "},{"accountId":"u3"}])");
  EXPECT_EQ(member_display_name(members, "u1"), "a@b.c");
  EXPECT_EQ(member_display_name(members, "u2"), "Ann");
  EXPECT_EQ(member_display_name(members, "u3"), "u3");
  EXPECT_EQ(member_display_name(members, "u9"), "u9");
  EXPECT_EQ(member_display_name(parsed(R"({"data":[]})"), "u2"), "u2");
  // A numeric account id is not matched with its text form.
  EXPECT_FALSE(member_has_account_id(parsed(R"({"accountId":1})"), "1"));
  EXPECT_EQ(json_string_text(parsed(R"("x")")), "x");
  EXPECT_EQ(json_string_text(parsed("1")), std::nullopt);
}

}  // namespace
}  // namespace vantrel::features::definitions::testing
