// The merchants list over a rows answer of 10,000 merchants with 60 filled cells each: the mapping of
// the page shown, the client-side search over every row and the paging, versus parsing the same answer
// text into a JSON value (which the request path does before either runs), in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/merchants/merchant_fields.hpp"

namespace {

using vantrel::Json;
using vantrel::features::merchants::MerchantColumns;

const char* const kSources[] = {
    "name", "legal_name", "type", "classification", "industry", "contact", "email", "phone", "website", "address",
    "zip", "business_type", "employees", "ein", "started", "incorporated", "inc_state", "owner_name", "owner_email",
    "owner_phone", "prior_financing", "funding_use", "lender", "application_url", "source", "kyc", "notes",
    "created", "updated", "city", "state", "country", "industry_code", "primary_language", "date_of_birth",
    "owner_dob", "owner_address", "owner_2_name", "owner_2_email", "owner_2_phone", "owner_2_mobile",
    "owner_2_dob", "owner_2_address", "amount_of_fundings", "loan_use", "submission_url", "kyc_verified",
    "kyc_expires", "kyc_notes", "source_campaign", "source_referrer", "credit_score", "requested",
    "owner_ownership_pct", "owner_credit_score", "owner_2_ownership_pct", "owner_2_credit_score",
    "num_prior_fundings", "risk_score", "commission_rate"};

std::vector<vantrel::records::DefinitionColumn> columns() {
  std::vector<vantrel::records::DefinitionColumn> out;
  int i = 0;
  for (const char* s : kSources) {
    vantrel::records::DefinitionColumn c;
    c.id = "col_" + std::to_string(i++);
    c.source = std::string("crm:counterparty.") + s;
    out.push_back(c);
  }
  return out;
}

const std::string& answer() {
  static const std::string text = [] {
    Json rows = Json::array();
    for (int r = 0; r < 10000; ++r) {
      Json cells = Json::object();
      for (int i = 0; i < 60; ++i) {
        std::string value = i >= 51 ? "$" + std::to_string(600 + (r + i) % 200) + ".50"
                                    : std::string(kSources[i]) + " of merchant " + std::to_string(r);
        cells["col_" + std::to_string(i)] = value;
      }
      rows.push_back(Json{{"id", "m-" + std::to_string(r)}, {"cells", std::move(cells)}});
    }
    return vantrel::json::write(Json{{"data", std::move(rows)}});
  }();
  return text;
}

void MerchantsMapSearchAndPage(benchmark::State& state) {
  const Json parsed = vantrel::json::parse(answer()).value();
  const MerchantColumns map(columns());
  for (auto _ : state) {
    // A search that matches every tenth merchant, and its second page.
    auto page = vantrel::features::merchants::merchant_page(parsed, map, 2, std::string(" MERCHANT 1"), 100u);
    std::string out = vantrel::records::to_text(page);
    benchmark::DoNotOptimize(out);
  }
  state.counters["answer_bytes"] = static_cast<double>(answer().size());
}
BENCHMARK(MerchantsMapSearchAndPage)->Unit(benchmark::kMillisecond);

void ParseAnswerIntoAValue(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto value = vantrel::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(ParseAnswerIntoAValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
