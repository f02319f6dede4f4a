// Reading a large bank statement into the import's request body, against the plainest split of the same
// text into owned cells at commas and line feeds: the reader's dates, amounts, quotes and ids should cost
// a small multiple of merely cutting the text up.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "features/accounting/statement.hpp"

namespace {

constexpr int kRows = 100'000;

// 100,000 rows, about 8 MB: quoted descriptions with commas, "$" and bracketed amounts, and no id column,
// so every id is generated.
const std::string& statement() {
  static const std::string text = [] {
    std::string s = "Date,Description,Amount,Memo,Account,Currency\r\n";
    for (int i = 0; i < kRows; ++i) {
      const int cents = 100 + (i * 7919) % 500000;
      const bool debit = i % 3 == 0;
      s += fmt::format("{:02}/{:02}/2026,\"PAYMENT {}, ACME \"\"WIDGETS\"\", INC. - REF {:08}\",\"{}${},{:03}.{:02}{}\","
                       "Monthly settlement for account,Operating Checking ...4821,usd\r\n",
                       1 + i % 28, 1 + i % 12, i % 97, i, debit ? "(" : "", cents / 100000, (cents / 100) % 1000,
                       cents % 100, debit ? ")" : "");
    }
    return s;
  }();
  return text;
}

void BM_ReadStatementIntoBody(benchmark::State& state) {
  const std::string& text = statement();
  const vantrel::Json none;
  for (auto _ : state) {
    auto body = vantrel::features::accounting::read_statement_csv(text, true, none, none);
    if (!body) state.SkipWithError(body.error().message.c_str());
    benchmark::DoNotOptimize(body);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadStatementIntoBody)->Unit(benchmark::kMillisecond);

void BM_PlainSplitIntoStrings(benchmark::State& state) {
  const std::string& text = statement();
  for (auto _ : state) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    for (char c : text) {
      if (c == ',') {
        row.push_back(std::move(cell));
        cell.clear();
      } else if (c == '\n') {
        row.push_back(std::move(cell));
        cell.clear();
        rows.push_back(std::move(row));
        row.clear();
      } else {
        cell += c;
      }
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PlainSplitIntoStrings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
