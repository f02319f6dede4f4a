/*
 * Pins the JSON that deal records and their nested parts are written as: key names, key order,
 * defaults and number forms. Records are filled in memory, written with to_text, and then compared
 * as exact text, searched for a fragment, or parsed again. One test also sets the text form
 * against to_value, the other way of producing the same content. Because many expectations are
 * exact strings, adding, renaming or moving a field in a record means changing the matching text
 * here too.
 */
#include "features/deals/deal_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::features::deals {
namespace {

using namespace records;

// The order matters as much as the names, since the list is compared element by element with the
// written keys. A new field must be added at its written position, and the count of 72 in the test
// below raised with it.
const char* const kDealKeys[] = {"id",
                                 "name",
                                 "facilityNumber",
                                 "merchant",
                                 "merchantId",
                                 "dealType",
                                 "stage",
                                 "status",
                                 "opener",
                                 "closer",
                                 "openerId",
                                 "closerId",
                                 "originator",
                                 "originatorId",
                                 "processor",
                                 "processorId",
                                 "teamName",
                                 "teamId",
                                 "lenderId",
                                 "lender",
                                 "principal",
                                 "approvedAmount",
                                 "fundedAmount",
                                 "paybackAmount",
                                 "paymentAmount",
                                 "factorRate",
                                 "buyRate",
                                 "termDays",
                                 "termMonths",
                                 "position",
                                 "creditScore",
                                 "avgMonthlyRevenue",
                                 "healthGrade",
                                 "healthScore",
                                 "riskSignals",
                                 "approvalSummary",
                                 "avgGrossRevenue",
                                 "debtServiceRatio",
                                 "outcome",
                                 "fundedAt",
                                 "isGhost",
                                 "priority",
                                 "tags",
                                 "repaymentStructure",
                                 "paymentFrequency",
                                 "contactPhone",
                                 "contactEmail",
                                 "notes",
                                 "stageChangedAt",
                                 "created",
                                 "updated",
                                 "merchantProfile",
                                 "intelligence",
                                 "files",
                                 "filesRaw",
                                 "banking",
                                 "economics",
                                 "useOfFunds",
                                 "followupNotes",
                                 "closedFollowupDate",
                                 "interviewNeeded",
                                 "interviewDate",
                                 "outcomeReason",
                                 "outcomeAt",
                                 "isPaidOff",
                                 "paidOffDate",
                                 "externalLink",
                                 "creditCommitteeStatus",
                                 "existingPositionsCount",
                                 "groupName",
                                 "groupColor",
                                 "groupId"};

// The keys of a written object, in the order written, read back with the pull reader.
std::vector<std::string> keys_in_order(const std::string& text) {
  // A pull reader is used because parsing into a Json value would lose the written order: its
  // objects come out sorted by key, as the filesRaw check further down shows.
  json::TextReader r(text);
  std::vector<std::string> keys;
  bool first = true, more = false;
  std::string_view key;
  std::string scratch;
  EXPECT_TRUE(r.begin_object());
  // The loop ends when there are no more keys or when the reader fails. A failure leaves a short
  // list, which then does not match the expected one.
  while (r.next_key(first, more, key, scratch) && more) {
    // The key is copied at once, because it is a view whose text may not outlast the next read.
    keys.emplace_back(key);
    // Stepping over the whole value keeps the reader at the outer level, so keys of nested objects
    // such as banking are not collected.
    EXPECT_TRUE(r.skip_value());
  }
  return keys;
}

TEST(Deal, EmptyDealWritesAllKeysInOrder) {
  const std::string text = to_text(Deal{});
  EXPECT_EQ(keys_in_order(text), std::vector<std::string>(std::begin(kDealKeys), std::end(kDealKeys)));
  EXPECT_EQ(std::size(kDealKeys), 72u);
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  // Plain text and number fields have a value of their own when unset, an empty string and 0.0,
  // while optional fields are written as null. Lists are written as empty arrays, so a reader of
  // the JSON can loop over them without a null check.
  EXPECT_EQ((*v)["id"], "");
  EXPECT_EQ((*v)["principal"], 0.0);
  EXPECT_TRUE((*v)["merchantId"].is_null());
  EXPECT_TRUE((*v)["approvalSummary"].is_null());
  for (const char* list : {"riskSignals", "tags", "files", "filesRaw"})
    EXPECT_EQ((*v)[list], Json::array()) << list;
  EXPECT_EQ(
      json::write((*v)["banking"]),
      R"({"avgDailyBalance":null,"bankName":"","negativeDays90":null,"nsfCount90":null,"verified":false})");
  // The size is checked first, because the loop below would pass without testing anything if the
  // object were empty.
  EXPECT_EQ((*v)["economics"].size(), 8u);
  for (const auto& [k, x] : (*v)["economics"].items()) EXPECT_TRUE(x.is_null()) << k;
}

// JSON has no NaN or infinity, so all three are written as null even though principal is not
// optional. Whole amounts keep a decimal part, 25000 becoming 25000.0, which marks the field as a
// floating-point one.
TEST(Deal, NumbersAreWrittenAsTheyAreHeld) {
  struct Case {
    double principal;
    const char* written;
  };
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), R"("principal":null)"},
      {std::numeric_limits<double>::infinity(), R"("principal":null)"},
      {-std::numeric_limits<double>::infinity(), R"("principal":null)"},
      {25000, R"("principal":25000.0)"},
      {1234.56, R"("principal":1234.56)"},
  };
  for (const auto& c : cases) {
    Deal d;
    d.principal = c.principal;
    EXPECT_NE(to_text(d).find(c.written), std::string::npos) << c.written;
  }
  Deal d;
  // This is the top of the position range, and it must be written as digits and not as a
  // character.
  d.position = 255;
  d.creditScore = 712;
  d.termDays = 120;
  d.existingPositionsCount = 2;
  // An optional that holds NaN is written the same as one that holds nothing.
  d.fundedAmount = std::numeric_limits<double>::quiet_NaN();
  const std::string text = to_text(d);
  // The comma at the end of a pattern rules out a decimal part, so 712 passes where 712.0 would
  // not.
  for (const char* part : {R"("position":255,)", R"("creditScore":712,)", R"("termDays":120,)",
                           R"("existingPositionsCount":2,)", R"("fundedAmount":null,)"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

// Fills at least one value in many of the nested parts, so that a field handled by one form and
// forgotten by the other shows up as a difference. Fields that are not set take part as well,
// since both forms must agree on defaults.
TEST(Deal, TextAndValueFormsCarryTheSameContent) {
  Deal d;
  d.id = "d1";
  d.tags = {"a", "b"};
  d.riskSignals = {{"nsf", "NSF", std::nullopt}};
  d.approvalSummary = ApprovalSummary{.approved = 1, .total = 3};
  d.merchantProfile = MerchantProfile{};
  d.merchantProfile->owners.push_back(DealOwner{.name = "O", .ownershipPct = 51.5});
  d.intelligence = DealIntelligence{.summary = "s", .metrics = {{"Revenue", "12000"}}};
  d.files = {DealFile{.id = "f", .merchantUploaded = true}};
  // filesRaw takes any JSON, so an object with a nested array, a string and a number are mixed.
  // The object is given with z before a, and it is written with a first.
  d.filesRaw = {Json::object({{"z", 1}, {"a", Json::array({nullptr, true})}}), "x", 3};
  // A count of zero that is set, as opposed to the null of an untouched record.
  d.banking.nsfCount90 = 0;
  d.economics.sellRate = 1.35;
  auto from_text_form = json::parse(to_text(d));
  ASSERT_TRUE(from_text_form);
  EXPECT_EQ(*from_text_form, to_value(d));
  EXPECT_EQ(json::write(to_value(d)["filesRaw"]), R"([{"a":[null,true],"z":1},"x",3])");
  // Only approved and total were named when the summary was built, so the remaining counts are
  // zero and still present in the output.
  EXPECT_EQ(to_value(d)["approvalSummary"]["missingInfo"], 0);
  EXPECT_EQ(to_value(d)["intelligence"]["reasoning"], Json::array());
}

// Exact strings fix both the order of the keys and the kind of each default: "" for text, 0 or
// false for plain counts and flags, null for optionals and [] for lists.
TEST(DealParts, EmptyRecordsWriteEveryKey) {
  EXPECT_EQ(
      to_text(ApprovalSummary{}),
      R"({"approved":0,"submitted":0,"missingInfo":0,"incompleteRequest":0,"followUp":0,"contracts":0,"declined":0,"other":0,"total":0})");
  EXPECT_EQ(
      to_text(DealBanking{}),
      R"({"bankName":"","verified":false,"avgDailyBalance":null,"nsfCount90":null,"negativeDays90":null})");
  EXPECT_EQ(
      to_text(DealIntelligence{}),
      R"({"summary":"","summaryAt":null,"readiness":"","confidence":"","riskNarrative":"","suggestedActions":[],"metrics":[],"reasoning":[],"analysedAt":null})");
  EXPECT_EQ(
      to_text(DealOwner{}),
      R"({"name":"","email":"","phone":"","mobile":"","dob":"","ssn":"","creditScore":null,"ownershipPct":null,"address":""})");
  EXPECT_NE(to_text(MerchantProfile{}).find(R"("creditScore":null,)"), std::string::npos);
  // The closing brace in the pattern also requires owners to be the last key of its object.
  EXPECT_NE(to_text(MerchantProfile{}).find(R"("owners":[]})"), std::string::npos);
}

// A record with a single field, enough to try the LeadPage template without depending on a full
// lead type.
struct TinyLead {
  std::string id;
};
// Gives TinyLead its written form, one key "id" bound to the member. The name "Lead" does not
// appear in the text expected below.
VANTREL_RECORD(TinyLead, "Lead", field("id", &R::id))

TEST(DealPages, EmptyPagesStillWriteTheirCounts) {
  EXPECT_EQ(to_text(DealPage{}), R"({"deals":[],"total":0,"hasNext":false})");
  // The page's own keys are written even when the list is empty, whatever the element type.
  EXPECT_EQ(to_text(LeadPage<TinyLead>{}), R"({"leads":[],"total":0,"hasNext":false})");
  // The values are positional: the list of leads, then the total, then hasNext. The inner braces
  // build one lead with the id "l1".
  EXPECT_EQ(to_text(LeadPage<TinyLead>{{{"l1"}}, 1, true}),
            R"({"leads":[{"id":"l1"}],"total":1,"hasNext":true})");
  // An empty optional is written as null, not as a deal full of defaults.
  EXPECT_EQ(to_text(std::optional<Deal>{}), "null");
  // The first five members are adjacent strings set by position, so swapping two of them in the
  // record would still compile, and this text is what would reveal it. A negative displayOrder is
  // written unchanged.
  EXPECT_EQ(
      to_text(DealStatusDef{"new", "New", "#fff", "open", "intake", -1, true, false}),
      R"({"value":"new","label":"New","color":"#fff","stage":"open","queue":"intake","displayOrder":-1,"isSystem":true,"isTerminal":false})");
}

}  // namespace
}  // namespace vantrel::features::deals
