// A page of full deals: read the answer text into records and write them back for the interface,
// versus the container library's DOM parse and dump of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/deals/deal_view.hpp"
#include "records/envelopes.hpp"

namespace {

using vantrel::records::Data;
using vantrel::features::deals::Deal;

// Deal `i` depends on nothing but its number, so every run measures the same text. The number also
// picks the row's shape: multiples of 8 carry a merchant profile, the other multiples of 4 an
// analysis, and the rest lose their long parts. Over 1,000 deals that makes 125, 125 and 750 rows.
Deal full_deal(int i) {
  const std::string n = std::to_string(i);
  Deal d;
  // Zeros pad the number to the 12 digits of an id's last group: 42 gives ten zeros, then 42. The
  // subtraction is unsigned and must not go below zero; the text of an `int` has at most 11
  // characters, so it can't.
  d.id = "9f1c2b7e-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
  d.name = "Deal " + n + " — Riverside Coffee Roasters";
  d.facilityNumber = "F-" + n;
  d.merchant = "Riverside Coffee Roasters LLC";
  d.merchantId = "m-" + n;
  d.dealType = "new";
  d.stage = "underwriting";
  d.status = "submitted";
  d.opener = d.closer = d.originator = d.processor = "Alex Morgan";
  d.openerId = d.closerId = d.originatorId = d.processorId = "u-17";
  d.teamName = "East";
  d.teamId = "t-3";
  d.lenderId = "l-9";
  d.lender = "Northwind Capital";
  d.principal = 25000 + i;
  d.approvedAmount = 30000.5;
  d.fundedAmount = 25000;
  d.paybackAmount = 33750;
  d.paymentAmount = 281.25;
  d.factorRate = 1.35;
  d.buyRate = 1.28;
  d.termDays = 120;
  d.termMonths = 4;
  d.position = 2;
  d.creditScore = 690;
  d.avgMonthlyRevenue = 84213.77;
  d.healthGrade = "B";
  d.healthScore = 72.5;
  // These braces fill the records by position, so reordering a record's fields changes what lands
  // where. The second signal has no detail, which puts an absent optional among the present ones.
  d.riskSignals = {{"nsf", "NSF activity", "3 in 90 days"}, {"stack", "Stacking", std::nullopt}};
  d.approvalSummary = vantrel::records::ApprovalSummary{4, 7, 1, 0, 2, 1, 1, 0, 16};
  d.avgGrossRevenue = 91000.0;
  d.debtServiceRatio = 0.18;
  d.outcome = "pending";
  d.fundedAt = "2026-11-02T15:04:05Z";
  d.priority = "high";
  d.tags = {"renewal", "hot", "restaurant"};
  d.repaymentStructure = "fixed";
  d.paymentFrequency = "daily";
  d.contactPhone = "+1 555 010 2030";
  d.contactEmail = "owner@riverside.example";
  // The quotes and the line break have to be escaped on writing and unescaped on reading, so the
  // text is not all plain copying.
  d.notes = "Merchant asked for a shorter term; \"urgent\" per the broker.\nFollow up Friday.";
  d.stageChangedAt = d.created = d.updated = "2026-10-30T09:00:00Z";
  vantrel::records::MerchantProfile p;
  p.name = d.merchant;
  p.businessType = "LLC";
  p.industry = "Food service";
  p.address = "12 River St";
  p.city = "Springfield";
  p.state = "IL";
  p.zip = "62701";
  p.country = "US";
  p.phone = d.contactPhone;
  p.email = d.contactEmail;
  p.website = "https://riverside.example";
  p.businessStartDate = "2015-04-01";
  p.creditScore = 701;
  p.employees = "14";
  p.kycStatus = "verified";
  p.primaryContact = "Jamie Rivera";
  p.owners = {{"Jamie Rivera", "jamie@riverside.example", "", "+1 555 010 2031", "1980-02-03", "", 701, 100.0,
               "3 Elm"}};
  // The profile is built for every deal but kept for one in eight. Both this test and the one for
  // the analysis pick multiples of 4, so the trimming further down never touches a row that has
  // either.
  if (i % 8 == 0) d.merchantProfile = p;  // some rows carry a profile, some an analysis
  vantrel::records::DealIntelligence intel;
  intel.summary = "Steady deposits, two existing positions, seasonal dip in February.";
  intel.summaryAt = "2026-10-31T10:00:00Z";
  intel.readiness = "ready";
  intel.confidence = "medium";
  intel.riskNarrative = "Stacking risk is moderate.";
  intel.suggestedActions = {"Request March statement", "Confirm landlord"};
  intel.metrics = {{"Revenue", "84,213"}, {"NSFs", "3"}};
  intel.reasoning = {{"Deposits", "consistent"}};
  if (i % 8 == 4) d.intelligence = intel;
  d.files = {{"f-" + n, "statement.pdf", "statement", "https://files.example/f", "application/pdf",
              "bank_statement", "Alex Morgan", false, "2026-10-29T08:00:00Z"}};
  // These entries are free-form JSON values, not records, so the read and the write cover untyped
  // content too.
  d.filesRaw = {vantrel::Json::object({{"id", "f-" + n}, {"size", 183220}, {"pages", 6}})};
  d.banking = {"First Example Bank", true, 10234.5, 3, 1};
  d.economics = {1200.0, 800.0, 1.42, 0.05, 499.0, 8750.0, 9000.0, std::nullopt};
  // This has to come after the fields are filled, since it empties them again. Deal 5 is trimmed;
  // deal 8 stays whole with a profile and deal 12 with an analysis.
  if (i % 4 != 0) {  // most rows of a real page are lean ones
    d.notes.clear();
    d.riskSignals.clear();
    d.approvalSummary.reset();
    d.files.clear();
    d.filesRaw.clear();
  }
  d.useOfFunds = "Equipment";
  d.followupNotes = "Call after 2pm";
  d.interviewNeeded = true;
  d.externalLink = "https://crm.example/deals/" + n;
  d.creditCommitteeStatus = "queued";
  d.existingPositionsCount = 2;
  d.groupName = "Priority";
  d.groupColor = "#ff8800";
  d.groupId = "g-1";
  return d;
}

// About 2 MB (2.27 MB): 1,000 deals written by the records' own writer, so every row holds every key
// of `Deal`; an empty deal alone writes 1.5 KB.
const std::string& answer() {
  // Built on the first call and kept until the program ends. Both benchmarks fetch it before their
  // loops, so making the text is never timed.
  static const std::string text = [] {
    Data<std::vector<Deal>> page;
    for (int i = 0; i < 1000; ++i) page.data.push_back(full_deal(i));
    return vantrel::records::to_text(page);
  }();
  return text;
}

void RecordsReadAndWrite(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto page = vantrel::records::from_text<Data<std::vector<Deal>>>(text);
    if (!page) state.SkipWithError(page.error().message.c_str());
    // Only the list is written back, without its envelope, to match the `data` member that the DOM
    // benchmark dumps.
    std::string out = vantrel::records::to_text(page->data);
    benchmark::DoNotOptimize(out);
  }
  // Counts the bytes read, not those written, so both benchmarks' rates rest on the same figure.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["answer_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(RecordsReadAndWrite)->Unit(benchmark::kMillisecond);

void NlohmannParseAndDump(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(text);
    std::string out = dom["data"].dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParseAndDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
