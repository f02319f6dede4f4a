// Deals-page rows turned into Deal records and written for the interface, versus reading the same
// answer text into rows: building the records should cost no more than parsing what they come from.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json/write.hpp"
#include "features/deals/deal_row.hpp"
#include "records/envelopes.hpp"

namespace {

using vantrel::features::deals::Deal;
using vantrel::features::deals::deal_from_row;
using vantrel::records::BoardDefinition;
using vantrel::records::DefinitionRow;

constexpr int kRows = 5000;
// A name's place here is its column number: `page` gives the first one id `col-0` and the last
// `col-59`. The name also decides, in `cell_for`, what kind of text its cells hold.
constexpr const char* kSources[] = {
    "name", "facility_number", "merchant", "deal_type", "status", "stage", "opener", "closer", "team", "lender",
    "principal", "approved_amount", "funded_amount", "payback_amount", "payment_amount", "factor_rate", "buy_rate",
    "term_days", "term", "position", "credit_score", "avg_monthly_revenue", "health_grade", "health",
    "risk_signals", "avg_gross_revenue", "debt_service_ratio", "outcome", "funded_at", "is_ghost_deal", "priority",
    "repayment_structure", "payment_frequency", "contact_phone", "contact_email", "notes", "stage_entered",
    "created", "updated", "bank_name", "bank_verified", "avg_daily_balance", "nsf_count_90", "negative_days_90",
    "broker_commission", "lender_commission", "sell_rate", "fee_percent", "origination_fee", "expected_return",
    "potential_revenue", "final_revenue", "use_of_funds", "followup_notes", "closed_followup_date",
    "interview_needed", "interview_date", "outcome_reason", "is_paid_off", "existing_positions_count"};
static_assert(std::size(kSources) == 60);

// Makes the text of one cell from its source name. The tests run in order and the first match
// wins, so a name that fits none of them, such as `health_grade`, falls through to the padded
// sentence at the end.
std::string cell_for(std::string_view source, int row) {
  const std::string n = std::to_string(row);
  // A linked cell is a string that itself holds a JSON object, so it is escaped once more inside
  // the rows answer.
  if (source == "merchant" || source == "lender" || source == "team")
    return R"({"id":"r-)" + n + R"(","label":"Riverside Coffee Roasters )" + n + "\"}";
  // Money comes with a currency sign and a thousands comma; row 1234 gives `$25,012.50`.
  if (source.find("amount") != std::string_view::npos || source == "principal") return "$25,0" + n.substr(0, 2) + ".50";
  // The row's first digit becomes the second decimal: row 4321 gives `1.34`.
  if (source.ends_with("rate") || source == "health") return "1.3" + n.substr(0, 1);
  if (source == "term_days" || source == "term" || source == "position" || source == "credit_score") return "2.5";
  if (source.starts_with("is_") || source.ends_with("verified") || source.ends_with("needed")) return " true ";
  if (source == "risk_signals") return "late payments, NSF, stacking";
  return "  Text of " + std::string(source) + " for deal " + n + "  ";
}

struct Page {
  BoardDefinition definition;
  std::vector<DefinitionRow> rows;
  std::string answer;
};

// Made once, on the first call, and shared by both benchmarks, which take it before their loops so
// that building it stays untimed.
const Page& page() {
  static const Page p = [] {
    Page out;
    int i = 0;
    for (const char* source : kSources) {
      vantrel::records::DefinitionColumn column;
      column.id = "col-" + std::to_string(i++);
      column.source = std::string("deal.") + source;
      out.definition.columns.push_back(column);
    }
    vantrel::records::DefinitionStatus won;
    // Row 1's status cell holds this text between spaces, so the two are equal only once the
    // padding is gone. Other rows end in another number.
    won.value = "Text of status for deal 1";
    won.groupLabel = "Closed";
    out.definition.statuses.push_back(won);
    for (int r = 0; r < kRows; ++r) {
      DefinitionRow row;
      row.id = "row-" + std::to_string(r);
      // Columns were added in the order of `kSources`, so one index serves both the id and the
      // source.
      for (size_t c = 0; c < std::size(kSources); ++c)
        row.cells[out.definition.columns[c].id] = cell_for(kSources[c], r);
      out.rows.push_back(std::move(row));
    }
    // Written after the loop, so the text holds all 5,000 rows, the same ones the other benchmark
    // maps.
    out.answer = vantrel::records::to_text(vantrel::records::Data<std::vector<DefinitionRow>>{out.rows});
    return out;
  }();
  return p;
}

void BM_DealsFromRowsWritten(benchmark::State& state) {
  const auto& p = page();
  for (auto _ : state) {
    std::vector<Deal> deals;
    // Reserving up front keeps regrowth of the list out of the measured mapping.
    deals.reserve(p.rows.size());
    for (const auto& row : p.rows) deals.push_back(deal_from_row(p.definition, row));
    std::string text = vantrel::records::to_text(deals);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DealsFromRowsWritten)->Unit(benchmark::kMillisecond);

void BM_RowsAnswerParsed(benchmark::State& state) {
  const auto& p = page();
  for (auto _ : state) {
    auto rows = vantrel::records::from_text<vantrel::records::Data<std::vector<DefinitionRow>>>(p.answer);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_RowsAnswerParsed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
