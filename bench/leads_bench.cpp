// A leads page of 500 rows (about 1 MB): parse the answer, map every row to a `Lead` through the
// page's columns and write the 500 leads for the interface, versus the container library's DOM parse
// and dump of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "features/definitions/leads.hpp"

namespace {

using vantrel::Json;
using vantrel::features::definitions::Lead;
using vantrel::features::definitions::LeadColumns;

const char* const kSources[] = {"business", "contact",   "email",    "phone",     "city",     "status",
                                "assignee", "follow_up", "created",  "needs_reply", "value",  "source",
                                "tags",     "industry",  "requested", "monthly_revenue", "time_in_business",
                                "fico",     "position",  "funder",   "offer",     "factor_rate", "term_months",
                                "docs",     "submitted", "last_activity"};

LeadColumns columns() {
  LeadColumns map;
  int i = 0;
  for (const char* s : kSources) map["crm:lead." + std::string(s)] = "col_" + std::to_string(i++);
  return map;
}

// Every mapped cell filled, plus twelve columns the lead does not read (notes, custom fields), as a
// real leads page carries them.
const std::string& answer() {
  static const std::string text = [] {
    Json rows = Json::array();
    for (int r = 0; r < 500; ++r) {
      const std::string n = std::to_string(r);
      Json cells = Json::object();
      int i = 0;
      for (const char* s : kSources) {
        std::string value = std::string(s) + " value of lead " + n;
        const std::string name = s;
        if (name == "requested" || name == "monthly_revenue" || name == "value" || name == "offer") value = "$25,000";
        if (name == "fico") value = "712";
        if (name == "position") value = "2nd";
        if (name == "needs_reply") value = "3";
        if (name == "tags") value = R"(["renewal","hot"])";
        cells["col_" + std::to_string(i++)] = value;
      }
      for (int extra = 0; extra < 12; ++extra)
        cells["custom_" + std::to_string(extra)] =
            "Free text the team keeps on this lead, row " + n + ", field " + std::to_string(extra) + ".";
      rows.push_back(Json{{"id", "lead-" + n}, {"cells", std::move(cells)}});
    }
    return vantrel::json::write(Json{{"data", std::move(rows)}, {"page", Json{{"total", 500}}}});
  }();
  return text;
}

void LeadsParseMapAndWrite(benchmark::State& state) {
  const std::string& text = answer();
  const LeadColumns map = columns();
  for (auto _ : state) {
    auto page = vantrel::json::parse(text);
    if (!page) state.SkipWithError(page.error().message.c_str());
    std::vector<Lead> leads;
    leads.reserve(500);
    for (const auto& row : (*page)["data"]) leads.push_back(vantrel::features::definitions::lead_from_row(row, map));
    std::string out = vantrel::records::to_text(leads);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["answer_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(LeadsParseMapAndWrite)->Unit(benchmark::kMillisecond);

void NlohmannParseAndDump(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(text);
    std::string out = dom.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(NlohmannParseAndDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
