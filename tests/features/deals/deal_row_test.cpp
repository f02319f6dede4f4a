/*
 * Builds small board definitions and rows in memory and checks how they become deals, offers and
 * lenders, then does the same for schedules and views made straight from JSON. A definition ties a
 * column id to a source, a row holds cells by column id, and the converters join the two, so a
 * cell has meaning only through its column's source. Most expectations concern odd input: blank,
 * missing, mistyped or out-of-range cells, and the default or empty value that results.
 */
#include "features/deals/deal_row.hpp"

#include <gtest/gtest.h>

#include "core/json/document.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/deals/deal_views.hpp"
#include "features/deals/detail_records.hpp"
#include "features/deals/lenders.hpp"
#include "features/deals/listed_rows.hpp"
#include "features/deals/offers.hpp"

namespace vantrel::features::deals {
namespace {

using namespace std::chrono;

// A page whose column i has id "c{i}" and the given source.
records::BoardDefinition page(std::initializer_list<const char*> sources) {
  records::BoardDefinition definition;
  int i = 0;
  for (const char* source : sources) {
    records::DefinitionColumn column;
    column.id = "c" + std::to_string(i++);
    column.source = source;
    definition.columns.push_back(column);
  }
  return definition;
}

// Cells left out here are missing from the row's map altogether, which is how the tests below
// express a column without a value.
records::DefinitionRow row(std::string id, std::initializer_list<std::pair<const char*, Json>> cells) {
  records::DefinitionRow r;
  r.id = std::move(id);
  for (const auto& [column, value] : cells) r.cells[column] = value;
  return r;
}

records::DefinitionStatus status(const char* value, const char* group) {
  records::DefinitionStatus s;
  s.value = value;
  s.groupLabel = group;
  return s;
}

// The first status whose value equals the status cell decides the stage through its group label,
// trimmed and lowercased. When that label is blank or nothing matches, the stage cell is used, and
// after that "intake".
TEST(DealFromRow, StageRule) {
  auto definition = page({"deal.status", "deal.stage"});
  struct Case {
    std::vector<records::DefinitionStatus> statuses;
    Json status_cell;
    Json stage_cell;
    const char* stage;
    const char* status;
  };
  // In the second case the first "Won" has a blank label, so the stage cell wins and the later
  // "Other" is not consulted. In the third, "won" differs from "Won" in case and finds no match.
  // In the fifth, a null cell matches the status with the empty value, although the deal's own
  // status still becomes "new". The last needs full Unicode lowercasing, where one letter turns
  // into an i plus a combining dot.
  const Case cases[] = {
      {{status("Won", "  Closed  ")}, "Won", "Open", "closed", "Won"},
      {{status("Won", "  "), status("Won", "Other")}, "Won", "ÉTAPE", "étape", "Won"},
      {{status("Won", "Closed")}, "won", nullptr, "intake", "won"},
      {{}, nullptr, nullptr, "intake", "new"},
      {{status("", "Empty")}, nullptr, nullptr, "empty", "new"},
      {{status("Won", "\u0130ST")}, "Won", nullptr, "i\u0307st", "Won"},
  };
  for (const auto& c : cases) {
    definition.statuses = c.statuses;
    const auto deal = deal_from_row(definition, row("1", {{"c0", c.status_cell}, {"c1", c.stage_cell}}));
    EXPECT_EQ(deal.stage, c.stage) << c.status_cell.dump();
    EXPECT_EQ(deal.status, c.status);
  }
}

// Cells arrive mostly as text and are read according to the field they fill: "$1,250.50" gives
// 1250.5, "2.5" rounds to 3, and a JSON object in text form supplies both a label and an id.
// Sources carry a prefix here, but bare names work too, as the position test shows.
TEST(DealFromRow, FillsKeysBySourceAndWritesEveryKey) {
  const auto definition = page({"d.funded_amount", "d.merchant", "d.opener", "d.position", "d.is_paid_off",
                                "d.risk_signals", "d.lender", "d.term", "d.nsf_count_90"});
  const auto deal = deal_from_row(
      definition, row("D1", {{"c0", "$1,250.50"},
                             {"c1", R"({"id":17,"label":"Acme LLC"})"},
                             {"c2", "u1"},
                             {"c3", "2.5"},
                             {"c4", " true "},
                             {"c5", "late payments, ,NSF"},
                             {"c6", "Plain Lender"},
                             {"c7", 12},
                             {"c8", "$5"}}));
  EXPECT_EQ(deal.id, "D1");
  EXPECT_EQ(deal.fundedAmount, 1250.5);
  EXPECT_EQ(deal.merchant, "Acme LLC");
  EXPECT_EQ(deal.merchantId, "17");
  EXPECT_EQ(deal.opener, "u1");
  // Plain text fills both opener and openerId, whereas for the lender below it fills the name and
  // leaves lenderId empty.
  EXPECT_EQ(deal.openerId, "u1");
  EXPECT_EQ(deal.position, 3);
  EXPECT_TRUE(deal.isPaidOff);
  // The blank entry between the two commas is dropped, leaving two signals.
  ASSERT_EQ(deal.riskSignals.size(), 2u);
  EXPECT_EQ(deal.riskSignals[1].label, "NSF");
  EXPECT_EQ(deal.lender, "Plain Lender");
  EXPECT_EQ(deal.lenderId, std::nullopt);
  EXPECT_EQ(deal.termMonths, std::nullopt);  // a JSON number cell is not read
  // A dollar sign is accepted in an amount but not in this count, so "$5" leaves it empty.
  EXPECT_EQ(deal.banking.nsfCount90, std::nullopt);
  // No column supplies principal, and it falls to zero instead of null because it is not optional.
  EXPECT_EQ(deal.principal, 0);
  const auto text = records::to_text(deal);
  EXPECT_NE(text.find(R"("principal":0.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("stage":"intake","status":"new")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("tags":[],)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("banking":{"bankName":"","verified":false,"avgDailyBalance":null)"), std::string::npos);
}

TEST(DealFromRow, PositionRange) {
  const auto definition = page({"position"});
  struct Case {
    const char* cell;
    std::optional<uint8_t> position;
  };
  // Zero is rejected, yet 0.4 is accepted and rounds down to 0, so the test for a positive value
  // looks at the number before rounding. The field is a uint8_t: 255 is the largest that fits, and
  // 255.5 or 300 gives an empty value instead of wrapping round.
  const Case cases[] = {{"2.5", 3}, {"300", {}}, {"-1", {}}, {"0", {}}, {"0.4", 0}, {"255", 255}, {"255.5", {}}};
  for (const auto& c : cases)
    EXPECT_EQ(deal_from_row(definition, row("1", {{"c0", c.cell}})).position, c.position) << c.cell;
}

TEST(DaysSince, CountsWholeDaysToACalendarDate) {
  // The current day is passed in, so the expected counts do not depend on the clock.
  const sys_days today = year(2024) / March / 12;
  struct Case {
    std::string date;
    int64_t days;
  };
  // From 29 February to 12 March 2024 is 1 day to the first of March plus 11 more, giving 12. Text
  // after the tenth byte is ignored, so a time or a trailing letter changes nothing, but a
  // two-byte letter that straddles the tenth byte gives 0. Unreadable dates, today and future
  // dates all give 0, so a caller cannot tell them apart by the result.
  const Case cases[] = {
      {"2024-02-29", 12},
      {"2024-02-29T23:59:59Z", 12},
      {"2024-02-31", 0},  // not a calendar date
      {"2023-02-29", 0},
      {"2024-03-12", 0},
      {"2025-01-01", 0},
      {"2024-13-01", 0},
      {"2024-3-1", 0},
      {"2024-+3-01", 11},
      {"2024/02/29", 0},
      {"24-02-29", 0},
      {"2024-02-2", 0},
      {"2024-02-29\xc3\xa9", 12},
      {std::string("2024-02-2\xc3\xa9"), 0},
      {"999999-1-1", 0},
      {"1970-01-01", 19794},
  };
  for (const auto& c : cases) EXPECT_EQ(days_since(c.date, today), c.days) << c.date;
}

TEST(ToneColourAndOpenItems, FollowTheirTables) {
  EXPECT_EQ(tone_colour("brand"), "#4f46e5");
  // Tone names are matched with case, so "Brand" gets a different colour from "brand".
  EXPECT_EQ(tone_colour("Brand"), "#64748b");
  EXPECT_EQ(tone_colour("destructive"), "#dc2626");
  // A value with no status at all counts as open.
  EXPECT_TRUE(is_open_item(Json::array()));
  EXPECT_TRUE(is_open_item(Json{{"status", "open"}}));
  EXPECT_TRUE(is_open_item(Json{{"status", "Completed"}}));
  EXPECT_FALSE(is_open_item(Json{{"status", "cancelled"}}));
}

TEST(OfferFromRow, FillsKeysBySource) {
  const auto definition = page({"o.offer", "o.version", "o.lender_name", "o.decision", "o.term_days",
                                "o.counter_factor", "o.commission_amount", "o.best_offer", "o.deal"});
  auto offer = offer_from_row(definition, row("4417", {{"c1", "2.6"}, {"c2", "Acme"}, {"c3", "x"}, {"c4", "-5"},
                                                       {"c5", "1.3"}, {"c6", "$0"}, {"c7", "TRUE"},
                                                       {"c8", R"({"id":"","label":"Deal A"})"}}));
  // With no offer cell, the label is built from the row id while offerNumber stays empty.
  EXPECT_EQ(offer.label, "#4417");
  EXPECT_EQ(offer.offerNumber, "");
  EXPECT_EQ(offer.version, 3);
  EXPECT_EQ(offer.status, "draft");
  EXPECT_EQ(offer.lender, "Acme");
  EXPECT_EQ(offer.lenderId, std::nullopt);
  // decisionId holds the row id, not the "x" from the decision cell.
  EXPECT_EQ(offer.decisionId, "4417");
  EXPECT_EQ(offer.termDays, std::nullopt);
  EXPECT_EQ(offer.counterFactorRate, 1.3);
  // "$0" is read as no commission, just as the negative term above is read as no term.
  EXPECT_EQ(offer.commissionAmount, std::nullopt);
  EXPECT_FALSE(offer.isBestOffer);
  EXPECT_EQ(offer.dealName, "Deal A");
  // The link's id is blank, so its label is still used as the deal name but no id is kept.
  EXPECT_EQ(offer.dealId, std::nullopt);
  // A version that is zero, negative or not a number becomes 1.
  for (const char* version : {"0", "-2", "abc"})
    EXPECT_EQ(offer_from_row(definition, row("1", {{"c1", version}})).version, 1) << version;
  const auto text = records::to_text(offer_from_row(page({}), row("9", {})));
  // The first 80 characters end inside the null of source, which pins the first six keys, their
  // order and their defaults.
  EXPECT_EQ(text.substr(0, 80), R"({"id":"9","label":"#9","offerNumber":"","version":1,"status":"draft","source":nu)");
}

TEST(LenderFromRow, FillsNestedRecords) {
  const auto definition = page({"min_credit_score", "min_funding", "preferred", "tags", "max_negative_days",
                                "submitted", "status"});
  const auto lender = lender_from_row(definition, row("L1", {{"c0", "649.5"},
                                                             {"c1", "$25,000"},
                                                             {"c2", "True"},
                                                             {"c3", R"([" a ","b"])"},
                                                             {"c4", "3"},
                                                             {"c6", " ACTIVE "}}));
  EXPECT_EQ(lender.criteria.minCreditScore, 650);
  EXPECT_EQ(lender.terms.minFundingAmount, 25000);
  // "True" does not count as true here; case matters for this flag.
  EXPECT_FALSE(lender.preferred);
  EXPECT_EQ(lender.tags, (std::vector<std::string>{"a", "b"}));
  // This limit is held as text, unlike the credit score, which is rounded to a whole number.
  EXPECT_EQ(lender.criteria.maxNegativeDays, "3");
  EXPECT_EQ(lender.performance.dealsSubmitted, 0);
  EXPECT_EQ(lender.performance.avgApprovalDays, std::nullopt);
  // The status is compared without regard to case or outer spaces, and an empty one counts as
  // active.
  EXPECT_TRUE(lender_is_active(lender.status));
  EXPECT_TRUE(lender_is_active(""));
  EXPECT_FALSE(lender_is_active("Inactive"));
  const auto text = records::to_text(lender_from_row(page({}), row("x", {})));
  EXPECT_NE(text.find(R"("documents":{"requiresBankStatementsWithContracts":false,"fullDocsNeeded":false,"minPdfCount":null},"performance":{"dealsSubmitted":0,"dealsFunded":0,"fundedAmount":0.0,"avgApprovalDays":null)"),
            std::string::npos)
      << text;

  const auto rows = read_listed_rows(
      json::Document::parse(std::string_view(
          R"([{"id":"a","cells":{"c6":"Inactive"}},{"id":"b","cells":{"c6":"active"}},{"id":"c"}])")),
      "");
  ASSERT_TRUE(rows) << rows.error().message;
  // Column c6 is the status. Row "a" is inactive and drops out, while row "c" has no cells, so its
  // status is empty and it stays. Passing true keeps all three.
  EXPECT_EQ(lenders_from_rows(definition, *rows, false).size(), 2u);
  EXPECT_EQ(lenders_from_rows(definition, *rows, true).size(), 3u);

  std::vector<records::BoardDefinition> definitions(3);
  definitions[0].key = "Lenders";
  definitions[1].key = "lenders";
  definitions[1].id = "first";
  definitions[2].key = "lenders";
  // "Lenders" is passed over because keys match by case, and the first of the two exact matches is
  // returned.
  EXPECT_EQ(find_lenders_definition(definitions)->id, "first");
}

TEST(DealScheduleFromJson, ReadsCamelCaseMembers) {
  // An array has no members to read, so it gives a schedule made of defaults.
  const auto empty = records::to_text(deal_schedule_from_json(Json::array()));
  EXPECT_EQ(empty.substr(0, 62), R"({"id":"","label":"Schedule","status":"active","fundedAmount":n)");
  struct Case {
    const char* json;
    const char* id;
    const char* label;
    std::optional<double> funded;
  };
  // Minor units are divided by 100, so 150000 becomes 1500, but 1500.0, text and negative amounts
  // are left empty. The label is the schedule number as given, spaces included; if that is blank
  // it is "#" plus the id, and without an id it is "Schedule".
  const Case cases[] = {
      {R"({"id":42,"fundedAmountMinor":150000})", "42", "#42", 1500},
      {R"({"id":"S-9","scheduleNumber":"  ","fundedAmountMinor":1500.0})", "S-9", "#S-9", {}},
      {R"({"scheduleNumber":" 7 ","fundedAmountMinor":"150000"})", "", " 7 ", {}},
      {R"({"fundedAmountMinor":-500})", "", "Schedule", {}},
  };
  for (const auto& c : cases) {
    const auto s = deal_schedule_from_json(*json::parse(c.json));
    EXPECT_EQ(s.id, c.id) << c.json;
    EXPECT_EQ(s.label, c.label) << c.json;
    EXPECT_EQ(s.fundedAmount, c.funded) << c.json;
  }
  const auto s = deal_schedule_from_json(*json::parse(
      R"({"totalOutstandingMinor":2550,"collectionRate":"0.85","paymentsMade":0,"totalPayments":0,"isDelinquent":"true","createdAt":"c","updatedAt":" "})"));
  EXPECT_EQ(s.totalOutstanding, 25.5);
  // No separate balance is supplied, so the outstanding total stands in for it.
  EXPECT_EQ(s.currentBalance, 25.5);
  EXPECT_EQ(s.collectionRate, 0.85);
  EXPECT_EQ(s.paymentsMade, 0);
  // Zero payments made is a real count, but a total of zero payments is read as unknown.
  EXPECT_EQ(s.totalPayments, std::nullopt);
  EXPECT_FALSE(s.isDelinquent);
  // A blank updatedAt falls back to createdAt.
  EXPECT_EQ(s.updated, "c");
  // The rate is read from text, as above, and not from a JSON number.
  EXPECT_EQ(deal_schedule_from_json(*json::parse(R"({"collectionRate":0.85})")).collectionRate, std::nullopt);
}

TEST(DetailRecords, WriteNonFiniteAsNullAndExtraInOrder) {
  DealStats stats;
  // JSON has no form for infinity, so the writer has to put null in its place.
  stats.totalFunded = std::numeric_limits<double>::infinity();
  EXPECT_NE(records::to_text(stats).find(R"("totalFunded":null)"), std::string::npos);
  DealBankStatement statement;
  statement.extra["zeta"] = 1;
  statement.extra["alpha"] = 2;
  EXPECT_NE(records::to_text(statement).find(R"("extra":{"alpha":2,"zeta":1})"), std::string::npos);
  const auto detail = records::to_text(DealDetail{});
  EXPECT_NE(detail.find(R"("submissions":[],"offers":[])"), std::string::npos) << detail;
}

TEST(DealViews, FillEveryMember) {
  // The numeric id is not carried over and comes out empty, and "accepted" is reported as
  // "active".
  EXPECT_EQ(json::write(merchant_invitation_view(*json::parse(R"({"id":5,"status":"accepted","acceptedAt":"t"})"))),
            R"({"accepted_at":"t","email":"","expires_at":null,"id":"","revoked_at":null,"source":"merchant_invitation","status":"active"})");
  EXPECT_EQ(merchant_invitation_view(*json::parse(R"({"status":"live"})"))["status"], "pending");
  // A status that is not text gives an empty one, while the unmatched text above gives "pending".
  EXPECT_EQ(merchant_invitation_view(*json::parse(R"({"status":3})"))["status"], "");
  // A value that is not an object still gives a complete view filled with defaults.
  EXPECT_EQ(json::write(deal_suggestion_view(Json("x"))),
            R"({"action_type":"","auto_apply":false,"created_at":null,"id":null,"reason":"","status":"pending"})");
  // With no status member the view takes state, turning "refused" into "rejected". The input has
  // no auto_apply, so its true value comes from the kind.
  const auto s = deal_suggestion_view(*json::parse(R"({"id":1,"state":"refused","kind":"follow_up.auto_send"})"));
  EXPECT_EQ(s["status"], "rejected");
  EXPECT_EQ(s["auto_apply"], true);
  EXPECT_EQ(deal_suggestion_view(*json::parse(R"({"state":"applied"})"))["status"], "applied");
}

}  // namespace
}  // namespace vantrel::features::deals
