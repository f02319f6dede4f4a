/*
 * Pins the conversions between the JSON of lifecycle, offer, signing and processing answers and
 * the rows, records and request bodies built from it. No request is sent: a test parses literal
 * text, hands it to the function under test and compares the result, often as written text. Json
 * objects are written with their keys in sorted order, while records::to_text keeps an order of
 * its own, so the expected strings depend on both. Many tests walk a table of cases and stream the
 * input into the assertion, so that a failing case names itself.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "features/deal_desk/bodies.hpp"
#include "features/deal_desk/commands.hpp"
#include "features/deal_desk/contracts.hpp"
#include "features/deal_desk/deals_page.hpp"
#include "features/deal_desk/heartbeat.hpp"
#include "features/deal_desk/json_helpers.hpp"
#include "features/deal_desk/mappers.hpp"
#include "features/deal_desk/offer_views.hpp"
#include "features/deal_desk/processing.hpp"
#include "features/deals/row_cells.hpp"
#include "features/deals/deal_links.hpp"
#include "features/deals/deal_views.hpp"
#include "records/engine.hpp"
#include "support/feature_test.hpp"

namespace vantrel::features::deal_desk {
namespace {

using vantrel::testing::parsed;

// Comparing written text also pins the kind of a number: a double 25000 is written 25000.0, an
// integer 12 just 12.
std::string text_of(const Json& value) {
  return json::write(value);
}

std::vector<Json> elements(std::string_view array) {
  const Json value = parsed(array);
  return std::vector<Json>(value.begin(), value.end());
}

// The two helpers draw the line differently: reading drops just the empty text, so two spaces
// survive, while putting skips a text of nothing but whitespace. Neither trims what it keeps.
TEST(DealDeskJson, OptionalTextsAreReadAndPutAsTheyAre) {
  struct Case {
    const char* object;
    std::optional<std::string> read;
  };
  const Case reads[] = {
      {R"({"k":"  "})", "  "}, {R"({"k":""})", std::nullopt}, {R"({"k":0})", std::nullopt},
      {R"({"k":false})", std::nullopt}, {R"({"k":null})", std::nullopt}, {R"({})", std::nullopt},
      {R"([1])", std::nullopt}, {R"({"k":" a "})", " a "},
  };
  for (const auto& c : reads) EXPECT_EQ(nonempty_str_field(parsed(c.object), "k"), c.read) << c.object;

  // The old value shows that a skipped put leaves the key as it was, neither removed nor set to
  // null.
  Json body = parsed(R"({"k":"old"})");
  put_nonblank_str(body, "k", " \t ");
  put_nonblank_str(body, "k", std::nullopt);
  EXPECT_EQ(text_of(body), R"({"k":"old"})");
  put_nonblank_str(body, "k", " new ");
  EXPECT_EQ(text_of(body), R"({"k":" new "})");
}

// The word "none" stands for a missing status, so a non-object, a number and an empty text all end
// as it, while " x" is kept untrimmed.
TEST(DealDeskJson, StatusAndHistory) {
  for (const char* none : {"null", "[]", "{}", R"({"status":3})", R"({"status":""})", R"({"status":"none"})"})
    EXPECT_EQ(status_or_none(parsed(none)), "none") << none;
  EXPECT_EQ(status_or_none(parsed(R"({"status":" x"})")), " x");

  // A history that is an object counts as no history. In an array the entries are not filtered:
  // the bare 1 is counted too.
  EXPECT_TRUE(history_entries(parsed(R"({"history":{"a":1}})")).empty());
  EXPECT_EQ(history_entries(parsed(R"({"history":[1,{"a":1}]})")).size(), 2u);

  // The entry nearest the start wins; its null hides nothing.
  EXPECT_EQ(text_of(history_details(elements(
                R"([{"detail":{"sent_at":"t1","x":null}},{"detail":{"sent_at":"t2","x":"b"}},3,{"detail":[1]}])"))),
            R"({"sent_at":"t1","x":"b"})");

  const auto signs = elements(
      R"([{"action":"contract.sign","createdAt":"t1"},{"action":"contract.create","createdAt":"c"},
          {"action":"contract.sign","createdAt":"t2"},{"action":"contract.sign","createdAt":"t3"}])");
  EXPECT_EQ(history_time_of_action(signs, "contract.sign", Match::first), "t1");
  EXPECT_EQ(history_time_of_action(signs, "contract.sign", Match::last), "t3");
  EXPECT_EQ(history_time_of_action(signs, "contract.void", Match::last), std::nullopt);
  // The entry is picked before its time is looked at. Match::first stops at the untimed sign and
  // gives nothing instead of moving on to t2.
  const auto untimed_first =
      elements(R"([{"action":"contract.sign"},{"action":"contract.sign","createdAt":"t2"}])");
  EXPECT_EQ(history_time_of_action(untimed_first, "contract.sign", Match::first), std::nullopt);
  EXPECT_EQ(history_time_of_action(untimed_first, "contract.sign", Match::last), "t2");
}

// Action words are translated to the words the bodies carry, and a word is not accepted merely for
// being a translation: "complete" becomes "fund", yet "fund" as an action gives nothing. A capital
// or a leading space misses as well.
TEST(DealDeskBodies, WordTablesMatchExactly) {
  struct Case {
    const char* action;
    std::optional<std::string> funding;
    std::optional<std::string> contract;
  };
  const Case cases[] = {
      {"approve", "approve", std::nullopt}, {"complete", "fund", std::nullopt},
      {"fund", std::nullopt, std::nullopt}, {"Approve", std::nullopt, std::nullopt},
      {" approve", std::nullopt, std::nullopt}, {"reverse", "reverse", std::nullopt},
      {"send-for-signing", std::nullopt, "send"}, {"record-signature", std::nullopt, "sign"},
      {"send", std::nullopt, std::nullopt}, {"sign", std::nullopt, std::nullopt},
      {"void", std::nullopt, "void"}, {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(funding_action_word(c.action), c.funding) << c.action;
    EXPECT_EQ(contract_action_word(c.action), c.contract) << c.action;
  }
}

TEST(DealDeskBodies, OfferFundingAndEditBodies) {
  records::ShareOfferInput terms;
  terms.fundedAmount = 25000;
  terms.productType = "  ";
  EXPECT_EQ(text_of(offer_terms_body(terms)), R"({"fundedAmount":25000.0})");
  // Zero and an empty list are values and get sent; what stays out is an unset field or a blank
  // text, such as the productType above.
  terms.brokerFee = 0;
  terms.conditions = std::vector<std::string>{};
  terms.lenderName = " Acme ";
  terms.termMonths = 12;
  EXPECT_EQ(text_of(offer_terms_body(terms)),
            R"({"brokerFee":0.0,"conditions":[],"fundedAmount":25000.0,"lenderName":" Acme ","termMonths":12})");

  struct FundingCase {
    const char* word;
    FundingActionFacts facts;
    const char* body;
  };
  // The schedule facts travel with "fund" when generate_schedule is true: the approve case loses
  // its 60 payments, and the third case loses both 60 and 5.5. A schedule may come with just one
  // of its two figures.
  const FundingCase funding[] = {
      {"approve", {.reason = " r ", .wire_reference = " ", .generate_schedule = true, .total_payments = 60},
       R"({"action":"approve","reason":" r "})"},
      {"fund", {.generate_schedule = true, .total_payments = 60},
       R"({"action":"fund","generateSchedule":true,"totalPayments":60})"},
      {"fund", {.generate_schedule = false, .total_payments = 60, .payment_amount = 5.5}, R"({"action":"fund"})"},
      {"fund", {.ach_trace_number = "A1", .generate_schedule = true, .payment_amount = 5.5},
       R"({"achTraceNumber":"A1","action":"fund","generateSchedule":true,"paymentAmount":5.5})"},
  };
  for (const auto& c : funding) EXPECT_EQ(text_of(funding_action_body(c.word, c.facts)), c.body) << c.body;

  // Unlike the offer terms, a funding request writes unset fee and buyout amounts as 0.0 instead
  // of leaving them out.
  EXPECT_EQ(text_of(funding_request_body({.funded_amount = 100})),
            R"({"action":"request","buyoutAmount":0.0,"feeAmount":0.0,"fundedAmount":100.0})");
  EXPECT_EQ(text_of(funding_request_body({.funded_amount = 1, .fee_amount = 2, .bank_name = "B", .notes = " "})),
            R"({"action":"request","bankName":"B","buyoutAmount":0.0,"feeAmount":2.0,"fundedAmount":1.0})");

  // Edits go to cells by source name, so term_months becomes crm:offer.term. A null is written as
  // empty text rather than skipped, a list is joined with a comma and a space, and a key without a
  // cell is reported in unrecognised instead of vanishing.
  const auto edit = offer_edit_cells(
      parsed(R"({"term_months":12,"lender_name":"L","conditions":["a","b"],"apr":45.5,"funded_amount":null})"));
  const std::vector<std::pair<std::string, std::string>> cells = {{"crm:offer.apr", "45.5"},
                                                                  {"crm:offer.conditions", "a, b"},
                                                                  {"crm:offer.funded_amount", ""},
                                                                  {"crm:offer.term", "12"}};
  EXPECT_EQ(edit.cells, cells);
  EXPECT_EQ(edit.unrecognised, std::vector<std::string>{"lender_name"});
}

TEST(DealDeskBodies, FundingEntryAndRiskRows) {
  EXPECT_TRUE(funding_from_lifecycle("42", parsed(R"({"history":[]})")).empty());
  // The id comes from the caller, not from the answer's "other". The details are merged with the
  // first entry winning: its funded_amount 0 hides the 900 behind it and is then read as no
  // amount, hence null. The net amount "5" is text, so it is null too, while bank name and batch
  // come through from the second entry.
  const auto funding = funding_from_lifecycle(
      "42", parsed(R"({"id":"other","status":"funded","history":[
        {"createdAt":"t1","detail":{"funded_amount":0,"net_amount":"5","fee_amount":12.5}},
        {"createdAt":"t2","detail":{"funded_amount":900,"bank_name":"First","batch_id":"b"}}]})"));
  ASSERT_EQ(funding.size(), 1u);
  EXPECT_EQ(records::to_text(funding.front()),
            R"({"id":"42","fundingNumber":null,"status":"funded","fundedAmount":null,"buyoutAmount":null,)"
            R"("feeAmount":12.5,"netAmount":null,"fundingMethod":null,"bankName":"First","accountLast4":null,)"
            R"("wireReference":null,"achTraceNumber":null,"externalTransactionId":null,"batchId":"b",)"
            R"("requestedAt":null,"approvedAt":null,"processedAt":null,"fundedAt":null,"updated":"t1","extra":{}})");

  // The bare 2 gives no row. One key fills both id and category, but without it the id is empty
  // text and the category null. The score 650 is kept as an integer, while 650.5 becomes null.
  const auto rows = risk_profile_row(elements(R"([{"scoreMin":650},2,{"key":"A","scoreMin":650.5}])"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text_of(rows[0]), R"({"category":null,"createdAt":null,"id":"","overallScore":650})");
  EXPECT_EQ(text_of(rows[1]), R"({"category":"A","createdAt":null,"id":"A","overallScore":null})");
}

TEST(DealDeskOffers, ComparisonRowsAndOfferRecords) {
  // The lender arrives as JSON text inside a text, and its label is trimmed to Acme. The bare 3
  // and "x" are skipped, so both readers keep two offers of four.
  const Json answer = parsed(R"({"offers":[3,{"rowId":"55"},"x",
      {"rowId":"r1","offer":"O-17","version":"3","lender":"{\"id\":9,\"label\":\" Acme \"}","status":"   ",
       "fundedAmount":0,"factorRate":1.3,"termDays":30,"costOfCapital":0.12,"isBestOffer":"true"}]})");
  EXPECT_EQ(text_of(offer_comparison(answer)),
            R"({"count":2,"offers":[{"id":"55","is_best_offer":false},)"
            R"({"factor_rate":1.3,"id":"r1","is_best_offer":false,"lender_name":"Acme","offer_number":"O-17"}]})");
  EXPECT_EQ(text_of(offer_comparison(parsed(R"({"data":[]})"))), R"({"count":0,"offers":[]})");

  // Here missing and blank differ: the first offer has no status and becomes a draft, the second
  // keeps its three spaces. Its funded amount 0 is read as none.
  const auto offers = deal_offers_from_answer(answer);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].label, "#55");
  EXPECT_EQ(offers[0].status, "draft");
  EXPECT_EQ(offers[1].label, "O-17 \u00b7 v3");
  EXPECT_EQ(offers[1].status, "   ");
  EXPECT_EQ(offers[1].lenderName, "Acme");
  EXPECT_EQ(offers[1].fundedAmount, std::nullopt);
  EXPECT_EQ(offers[1].termDays, 30);
  EXPECT_EQ(offers[1].effectiveRate, 0.12);

  struct LabelCase {
    const char* offer;
    const char* label;
  };
  // The suffix needs a version given as text that reads as a whole number, and the first version
  // gets none: "+4" gives v4, while "1", "-2", "2.5" and the number 3 add nothing. An empty rowId
  // gives the plain word, not a bare #.
  const LabelCase labels[] = {
      {R"({"offer":"O-17","version":"1"})", "O-17"},  {R"({"offer":"O-17","version":"-2"})", "O-17"},
      {R"({"offer":"O-17","version":"2.5"})", "O-17"}, {R"({"offer":"O-17","version":"+"})", "O-17"},
      {R"({"offer":"O-17","version":"+4"})", "O-17 \u00b7 v4"}, {R"({"offer":"O-17","version":3})", "O-17"},
      {R"({})", "Offer"}, {R"({"rowId":""})", "Offer"},
  };
  for (const auto& c : labels) EXPECT_EQ(read_deal_offer(parsed(c.offer))->label, c.label) << c.offer;
  // Days must be a positive integer; 30.0 is turned down because it was parsed as a double.
  for (const char* term : {R"({"termDays":30.0})", R"({"termDays":0})", R"({"termDays":-5})"})
    EXPECT_EQ(read_deal_offer(parsed(term))->termDays, std::nullopt) << term;
  EXPECT_EQ(offer_lender_label(parsed(R"({"lender":"  "})")), std::nullopt);
  EXPECT_EQ(offer_lender_label(parsed(R"({"lender":" Plain "})")), "Plain");
}

// A cell that is not an object with both an id and a text label falls back whole: the raw text
// becomes the label and the id stays empty. A null id still counts as present and reads as the
// text "null".
TEST(DealLinks, RefCellsGiveTheirLabel) {
  struct Case {
    const char* text;
    const char* id;
    const char* label;
  };
  const Case cases[] = {
      {R"({"id":"7","label":"Acme"})", "7", "Acme"}, {R"({"id":42,"label":"A"})", "42", "A"},
      {R"({"id":null,"label":"A"})", "null", "A"},   {R"({"label":"A"})", "", R"({"label":"A"})"},
      {R"({"id":1,"label":2})", "", R"({"id":1,"label":2})"}, {"Plain text", "", "Plain text"},
      {"[1]", "", "[1]"},
  };
  for (const auto& c : cases) {
    const auto cell = deals::parse_ref_cell(c.text);
    EXPECT_EQ(cell.id, c.id) << c.text;
    EXPECT_EQ(cell.label, c.label) << c.text;
  }
}

TEST(DealsPage, TonesAndStatusValues) {
  struct ToneCase {
    const char* colour;
    const char* tone;
  };
  // Surrounding spaces are ignored, and hex digits match in upper and lower case. The tone name
  // "brand" is no colour, and a known colour with two digits added no longer matches, so both give
  // secondary.
  const ToneCase tones[] = {
      {"#3B82F6", "brand"},   {" #10b981 ", "success"}, {"#ef4444", "destructive"}, {"#EAB308", "warning"},
      {"#c56cb4", "brandLight"}, {"brand", "secondary"}, {"", "secondary"},   {"#3b82f6ff", "secondary"},
  };
  for (const auto& c : tones) EXPECT_EQ(tone_from_colour(c.colour), c.tone) << c.colour;

  for (const char* good : {"won", "Docs-needed_2", "a"}) EXPECT_TRUE(check_status_value(good)) << good;
  // One character over the limit; the 64 checked at the end is the longest value accepted.
  const std::string long_value(65, 'a');
  for (const std::string& bad : {std::string(), std::string("a b"), std::string("a.b"), long_value,
                                std::string("\u00e9")}) {
    const auto checked = check_status_value(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, "That is not a status value this page could have.");
  }
  EXPECT_TRUE(check_status_value(std::string(64, 'a')));
}

TEST(DealsPage, StatusValuesFromLabels) {
  struct Case {
    std::string label;
    std::string value;
  };
  // Letters are lowered and a run of other characters becomes one underscore. The bytes of an
  // accented letter count as other characters, so a label of nothing else gives an empty value,
  // which check_status_value refuses. The cut to 64 comes last: 63 letters, an underscore and b
  // make 65, and dropping the b leaves the underscore at the end.
  const Case cases[] = {
      {"Docs needed", "docs_needed"},
      {"  Docs -- needed  now! ", "docs_needed_now"},
      {"\u00c9tape 2", "tape_2"},
      {"\u00e9\u00e8", ""},
      {"  ", ""},
      {"ABC\u00e9def", "abc_def"},
      {std::string(63, 'a') + " b", std::string(63, 'a') + "_"},
      {std::string(70, 'x'), std::string(64, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(status_value_from_label(c.label), c.value) << c.label;
}

TEST(DealDeskMappers, SigningEventRowsKeepNonBlankTexts) {
  struct Case {
    const char* event;
    const char* row;  // nullptr: no row
  };
  // Texts are read under the event's own camel-case names, so the snake-case names of the row
  // itself give nothing. Blank texts and wrong types are left out, down to an empty row; a
  // non-object gives no row.
  const Case cases[] = {
      {R"({"event":"viewed","signerEmail":"","x":1})", R"({"event_type":"viewed"})"},
      {R"({"event":"  ","signerEmail":" a@x "})", R"({"signer_email":" a@x "})"},
      {R"({"event_type":"signed","signer_email":"a@x"})", "{}"},
      {R"({"event":"sent","occurredAt":"t1","signerName":"Ann","externalEventId":"e1","signerEmail":7})",
       R"({"created_at":"t1","event_type":"sent","external_event_id":"e1","signer_name":"Ann"})"},
      {"7", nullptr},
      {"null", nullptr},
  };
  for (const auto& c : cases) {
    const auto row = signing_event_row(parsed(c.event));
    if (!c.row) {
      EXPECT_FALSE(row) << c.event;
      continue;
    }
    ASSERT_TRUE(row) << c.event;
    EXPECT_EQ(text_of(*row), c.row) << c.event;
  }
}

TEST(DealDeskMappers, TextObjectsAreTrimmedAndBlanksDropped) {
  struct Case {
    std::map<std::string, std::string> texts;
    const char* object;  // nullptr: nothing to send
  };
  // Values are trimmed, keys are not. When nothing is left the result is absent, unlike
  // signing_event_row, which still gives an empty object.
  const Case cases[] = {
      {{}, nullptr},
      {{{"a", "  "}, {"b", ""}}, nullptr},
      {{{"merchant", " Ann "}, {"guarantor", " \t"}}, R"({"merchant":"Ann"})"},
      {{{" k ", "v"}}, R"({" k ":"v"})"},
  };
  for (const auto& c : cases) {
    const auto object = nonblank_text_object(c.texts);
    if (!c.object) {
      EXPECT_FALSE(object);
      continue;
    }
    ASSERT_TRUE(object);
    EXPECT_EQ(text_of(*object), c.object);
  }
}

// The id decides the kind of save. Blank or absent means a new group, which needs a name and gets
// all three keys; a filled id means an edit, whose body holds just the keys that came with a
// usable value.
TEST(DealsPage, GroupSaves) {
  struct Case {
    const char* id;  // nullptr: absent
    const char* input;
    const char* outcome;  // the body, or the sentence
    bool edit;
  };
  // A colour is turned into a tone as in tone_from_colour, so the word "brand" ends as secondary.
  // In an edit a blank name and a numeric colour count as not given, which leaves nothing to
  // change.
  const Case cases[] = {
      {" ", R"({"name":" Hot ","color":"#3B82F6"})", R"({"colour":"brand","description":"","name":"Hot"})", false},
      {nullptr, R"({"name":"N","description":" d ","color":"brand"})",
       R"({"colour":"secondary","description":"d","name":"N"})", false},
      {nullptr, R"({"name":5})", "A new group needs its name.", false},
      {"g1", R"({"name":"  ","color":5})", "Nothing to change.", true},
      {" g1 ", R"({"color":"#3B82F6"})", R"({"colour":"brand"})", true},
      {"g1", R"({"description":" x ","extra":1})", R"({"description":"x"})", true},
      {"g1", "[]", "The group must be an object.", true},
      {nullptr, "null", "The group must be an object.", false},
  };
  for (const auto& c : cases) {
    const auto id = c.id ? std::optional<std::string>(c.id) : std::nullopt;
    const auto save = deal_group_save(id, parsed(c.input));
    if (!save) {
      EXPECT_EQ(save.error().message, c.outcome) << c.input;
      continue;
    }
    EXPECT_EQ(text_of(save->body), c.outcome) << c.input;
    EXPECT_EQ(save->id.has_value(), c.edit) << c.input;
    if (save->id) {
      EXPECT_EQ(*save->id, "g1");
    }
  }
}

TEST(DealProcessing, JobAndDocumentRows) {
  struct StatusCase {
    const char* outcome;
    const char* status;
  };
  const StatusCase statuses[] = {{"succeeded", "completed"}, {"partial", "failed"}, {"skipped", "rejected"},
                                 {"started", "processing"}, {"failed", "failed"},    {"Succeeded", "queued"},
                                 {"", "queued"}};
  for (const auto& c : statuses) EXPECT_EQ(document_outcome_status(c.outcome), c.status) << c.outcome;

  EXPECT_EQ(text_of(processing_document_view(Json(3))),
            R"({"document_type":"","error_message":"","file_name":"","public_id":"","status":"queued"})");

  struct JobCase {
    const char* answer;
    const char* row;  // nullptr: no row
  };
  // The finish time goes to one of two fields by the resulting status: failed_at for failed,
  // completed_at for partial. The request time fills created_at and submitted_at alike. A job key
  // that is present is used even when null, so the id beside it does not rescue the row, and a
  // numeric id gives no row.
  const JobCase jobs[] = {
      {R"({"job":{"id":"j1","status":"missing_info","finishedAt":"t2","documents":[{"outcome":"partial"}]}})",
       R"({"completed_at":"t2","created_at":null,"documents":[{"document_type":"","error_message":"","file_name":"",)"
       R"("public_id":"","status":"failed"}],"failed_at":null,"id":"j1","status":"partial","submitted_at":null})"},
      {R"({"id":"j1","status":"failed","finishedAt":"t2","requestedAt":"t0","documents":{}})",
       R"({"completed_at":null,"created_at":"t0","documents":[],"failed_at":"t2","id":"j1","status":"failed",)"
       R"("submitted_at":"t0"})"},
      {R"({"id":"j1","status":"queued","finishedAt":5})",
       R"({"completed_at":null,"created_at":null,"documents":[],"failed_at":null,"id":"j1","status":"processing",)"
       R"("submitted_at":null})"},
      {R"({"id":"j1","status":"facility_ready"})",
       R"({"completed_at":null,"created_at":null,"documents":[],"failed_at":null,"id":"j1","status":"completed",)"
       R"("submitted_at":null})"},
      {R"({"job":{"id":7}})", nullptr},
      {R"({"job":null,"id":"j1"})", nullptr},
      {R"("j1")", nullptr},
  };
  for (const auto& c : jobs) {
    const auto row = processing_job_view(parsed(c.answer));
    if (!c.row) {
      EXPECT_FALSE(row) << c.answer;
      continue;
    }
    ASSERT_TRUE(row) << c.answer;
    EXPECT_EQ(text_of(*row), c.row) << c.answer;
  }
}

TEST(DealSuggestions, EachActionGivesSixKeys) {
  struct Case {
    const char* action;
    const char* row;
  };
  // An absent reason becomes empty text but a null one stays null. A non-text state counts as
  // pending, and a word without a translation, such as "Planned" with its capital, passes through
  // as it is. The id keeps its type.
  const Case cases[] = {
      {R"({"id":1,"state":"refused","kind":"follow_up.auto_send"})",
       R"({"action_type":"follow_up.auto_send","auto_apply":true,"created_at":null,"id":1,"reason":"","status":"rejected"})"},
      {"3", R"({"action_type":"","auto_apply":false,"created_at":null,"id":null,"reason":"","status":"pending"})"},
      {R"({"id":"a","state":"planned","kind":"call","reason":null,"created_at":"t","x":1})",
       R"({"action_type":"call","auto_apply":false,"created_at":"t","id":"a","reason":null,"status":"pending"})"},
      {R"({"state":3})", R"({"action_type":"","auto_apply":false,"created_at":null,"id":null,"reason":"","status":"pending"})"},
      {R"({"state":"Planned"})",
       R"({"action_type":"","auto_apply":false,"created_at":null,"id":null,"reason":"","status":"Planned"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(deals::deal_suggestion_view(parsed(c.action))), c.row) << c.action;

  // The first match wins among duplicates, and an entry that is not an object or has a numeric
  // rowId is passed over.
  EXPECT_EQ(text_of(*deals::find_object_by_row_id(elements(R"([1,{"rowId":5},{"rowId":"a","n":1},{"rowId":"a"}])"), "a")),
            R"({"n":1,"rowId":"a"})");
  EXPECT_FALSE(deals::find_object_by_row_id(elements(R"([{"rowId":"A"}])"), "a"));
}

TEST(DealContracts, OneEntryWithItsMostAdvancedMilestone) {
  struct Case {
    const char* contract;
    const char* milestone;  // nullptr: none
    const char* at;
  };
  const char* two_signs = R"([{"action":"contract.sign","createdAt":"t1"},{"action":"contract.sign","createdAt":"t2"}])";
  // Kept as named strings because the cases hold pointers from c_str(), which must stay valid
  // until the loop is done.
  const std::string signed_contract = std::string(R"({"status":"signed","history":)") + two_signs + "}";
  const std::string executed_contract = std::string(R"({"status":"executed","history":)") + two_signs + "}";
  // A signed contract takes the time of the last sign entry, t2, and an executed one that of the
  // first, t1. Voided outranks executed when both times are present, even though the status says
  // sent. A milestone needs a time: an empty one gives none, a single space passes, and an untimed
  // create entry leaves the draft without.
  const Case cases[] = {
      {signed_contract.c_str(), "First signed", "t2"},
      {executed_contract.c_str(), "Fully signed", "t1"},
      {R"({"status":"sent","history":[{"createdAt":"c","detail":{"voided_at":"v","executed_at":"e"}}]})", "Voided", "v"},
      {R"({"status":"sent","history":[{"createdAt":"c","detail":{"sent_at":"s"}}]})", "Sent", "s"},
      {R"({"status":"sent","history":[{"detail":{"sent_at":""}}]})", nullptr, nullptr},
      {R"({"status":"sent","history":[{"detail":{"sent_at":" "}}]})", "Sent", " "},
      {R"({"status":"draft","history":[{"action":"contract.create"}]})", nullptr, nullptr},
      {R"({"status":"draft","history":[{"action":"contract.create","createdAt":"g"}]})", "Generated", "g"},
  };
  for (const auto& c : cases) {
    const auto entries = contract_from_lifecycle("42", parsed(c.contract));
    ASSERT_EQ(entries.size(), 1u) << c.contract;
    EXPECT_EQ(entries[0].milestone, c.milestone ? std::optional<std::string>(c.milestone) : std::nullopt) << c.contract;
    EXPECT_EQ(entries[0].milestoneAt, c.at ? std::optional<std::string>(c.at) : std::nullopt) << c.contract;
  }
  for (const char* none : {"null", R"({"status":""})", R"({"status":"none"})", R"({"status":1})", "{}"})
    EXPECT_TRUE(contract_from_lifecycle("42", parsed(none)).empty()) << none;

  // As with funding, the caller's id replaces the answer's. The empty void reason is written as
  // null, and updated comes from the entry's createdAt.
  const auto sent = contract_from_lifecycle(
      "42", parsed(R"({"id":"c9","status":"sent","history":[{"createdAt":"c","detail":{"sent_at":"s",)"
                   R"("document_url":"u","void_reason":"","external_status":"x"}}]})"));
  EXPECT_EQ(records::to_text(sent.front()),
            R"({"id":"42","label":"Contract","status":"sent","signingMethod":null,"externalStatus":"x",)"
            R"("documentUrl":"u","documentIsSigned":false,"milestone":"Sent","milestoneAt":"s","expiresAt":null,)"
            R"("voidReason":null,"updated":"c"})");
}

// Applying needs a text and trims it; with none there is no body. The until and reason texts are
// optional, so a missing one is sent as empty and a given one keeps its spaces.
TEST(HeartbeatBodies, DefaultsAndTrimming) {
  EXPECT_FALSE(heartbeat_apply_body(std::nullopt));
  EXPECT_FALSE(heartbeat_apply_body(" \n "));
  EXPECT_EQ(text_of(*heartbeat_apply_body(" Call back\n")), R"({"body":"Call back"})");
  EXPECT_EQ(text_of(heartbeat_text_body("until", std::nullopt)), R"({"until":""})");
  EXPECT_EQ(text_of(heartbeat_text_body("reason", " r ")), R"({"reason":" r "})");
  // Ids go out in the order given, duplicates included, and an empty list still makes a body.
  EXPECT_EQ(text_of(heartbeat_bulk_body({7, 7, 3}, true, std::nullopt)), R"({"accept":true,"ids":[7,7,3],"reason":""})");
  EXPECT_EQ(text_of(heartbeat_bulk_body({}, false, " no")), R"({"accept":false,"ids":[],"reason":" no"})");
}

}  // namespace
}  // namespace vantrel::features::deal_desk
