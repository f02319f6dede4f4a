// A workspace's boards answer: read the text into board records and write them back for the
// interface, versus the container library's DOM parse and dump of the same text.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "features/boards/records.hpp"
#include "records/envelopes.hpp"

namespace {

using vantrel::Json;
using vantrel::features::boards::Board;
using vantrel::features::boards::BoardRow;
using vantrel::records::BoardColumn;
using vantrel::records::Data;

// Both benchmarks consume the same JSON text, which answer() builds once through the record
// writer: 50 boards of 1,000 rows with 20 cells each, so 1,000,000 cells. One run goes through
// typed records and the other through a generic DOM, and both write back only the list under
// "data", not the envelope around it. The byte rates count the text read, not the text written.
constexpr int kBoards = 50;
constexpr int kRows = 1000;
constexpr int kCells = 20;

Board board(int b) {
  Board out;
  // Adding 10 keeps the suffix at two digits for boards 0 to 49 ("10" to "59"), so the last group
  // of the id stays 12 characters long.
  out.id = "9f1c2b7e-0000-4000-8000-0000000000" + std::to_string(10 + b);
  out.name = "Board " + std::to_string(b);
  out.purpose = "pipeline";
  out.view = "table";
  out.access = "write";
  out.canShare = true;
  out.recordTabs = std::vector<std::string>{"activity", "notes", "files"};
  for (int c = 0; c < kCells; ++c) {
    BoardColumn column;
    column.id = std::string(1, static_cast<char>('a' + c));
    column.label = "Column " + std::to_string(c);
    column.kind = c % 4 == 0 ? "number" : "text";
    column.position = c;
    out.columns.push_back(std::move(column));
  }
  for (int r = 0; r < kRows; ++r) {
    BoardRow row;
    // Ids do not repeat across boards because r stays below kRows: row 5 of board 2 becomes 2 *
    // 1000 + 5 = "2005".
    row.id = std::to_string(b * kRows + r);
    row.position = r;
    for (int c = 0; c < kCells; ++c) {
      // Short keys and values, as a workspace's cells mostly are: numbers, codes, flags.
      const std::string key(1, static_cast<char>('a' + c));
      // Row 27, for example, gets 31 in column e, from (27 + 4) % 100, then "B" in f, false in g
      // and 7 in h.
      switch (c % 4) {
        case 0: row.cells[key] = (r + c) % 100; break;
        case 1: row.cells[key] = std::string(1, static_cast<char>('A' + r % 26)); break;
        case 2: row.cells[key] = r % 2 == 0; break;
        default: row.cells[key] = r % 10; break;
      }
    }
    if (r % 3 == 0) row.createdBy = "u-17";
    out.rows.push_back(std::move(row));
  }
  return out;
}

const std::string& answer() {
  static const std::string text = [] {
    Data<std::vector<Board>> page;
    for (int b = 0; b < kBoards; ++b) page.data.push_back(board(b));
    return vantrel::records::to_text(page);
  }();
  return text;
}

void BoardRecordsReadAndWrite(benchmark::State& state) {
  // Fetched before the timed loop, so that building and writing the boards on the first call is
  // not measured.
  const std::string& text = answer();
  for (auto _ : state) {
    auto page = vantrel::records::from_text<Data<std::vector<Board>>>(text);
    if (!page) state.SkipWithError(page.error().message.c_str());
    std::string out = vantrel::records::to_text(page->data);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["answer_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BoardRecordsReadAndWrite)->Unit(benchmark::kMillisecond);

void BoardsNlohmannParseAndDump(benchmark::State& state) {
  const std::string& text = answer();
  for (auto _ : state) {
    auto dom = nlohmann::json::parse(text);
    std::string out = dom["data"].dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BoardsNlohmannParseAndDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
