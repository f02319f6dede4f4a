#include "features/deals/listed_rows.hpp"

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "features/deals/deal_row.hpp"
#include "features/definitions/definitions.hpp"
#include "records/engine.hpp"

namespace vantrel::features::deals {

namespace {

// Buffers past this are given back rather than kept for the life of the thread.
constexpr size_t kKeptCapacity = size_t{64} << 20;

struct Spares {
  std::string written;
  std::vector<ListedRows::Cell> cells;
  std::vector<ListedRows::Row> rows;
};

template <class Buffer>
void give_back(Buffer& buffer, Buffer& spare, size_t element_size) {
  if (buffer.capacity() * element_size <= kKeptCapacity && buffer.capacity() > spare.capacity()) {
    buffer.clear();
    spare = std::move(buffer);
  }
}

Spares& spares() {
  thread_local Spares spare;
  return spare;
}

// The `cells` member of a listed row: a map whose string values are appended to the listing, the
// others read over. A text is a view into the written rows, or into a kept copy when it held an escape
// (the reader then unescaped it into its scratch buffer).
struct ListedCells {
  ListedRows::Storage* storage = nullptr;

  std::string_view keep(std::string_view text, const std::string& scratch) const {
    if (text.data() != scratch.data()) return text;
    return storage->unescaped.emplace_back(text);
  }
};

template <class Src>
bool vantrel_read(Src& src, ListedCells& out) {
  const json::Kind kind = src.peek();
  if (kind == json::Kind::Error) return false;
  if (kind != json::Kind::Object) return src.invalid_type("a map");
  if (!src.begin_object()) return false;
  bool first = true, more = false;
  std::string_view key, text;
  std::string key_scratch, text_scratch;
  while (src.next_key(first, more, key, key_scratch) && more) {
    const json::Kind value = src.peek();
    if (value == json::Kind::Error) return false;
    if (value != json::Kind::String) {
      if (!src.skip_value()) return false;
      continue;
    }
    if (!src.read_string_view(text, text_scratch)) return false;
    out.storage->cells.emplace_back(out.keep(key, key_scratch), out.keep(text, text_scratch));
  }
  return !src.failed();
}

std::string vantrel_expected(const ListedCells*) {
  return "a map";
}

// A DefinitionRow as a listing reads it: the same fields, name and rules.
struct ListedRow {
  std::string id;
  ListedCells cells;
};
VANTREL_RECORD(ListedRow, "DefinitionRow", field("id", &R::id), field("cells", &R::cells).or_default())

}  // namespace

// A moved-from string or vector is empty, and the spare's left-overs were cleared when it was kept.
ListedRows::Storage::Storage() {
  Spares& spare = spares();
  written = std::move(spare.written);
  cells = std::move(spare.cells);
  rows = std::move(spare.rows);
}

ListedRows::Storage::~Storage() {
  Spares& spare = spares();
  give_back(written, spare.written, 1);
  give_back(cells, spare.cells, sizeof(Cell));
  give_back(rows, spare.rows, sizeof(Row));
}

ListedRows::ListedRows() : storage_(std::make_unique<Storage>()) {}

RowValues ListedRows::values(size_t row, const std::vector<records::DefinitionColumn>& columns) const {
  const Row& r = storage_->rows[row];
  const Cell* first = storage_->cells.data() + r.first;
  const Cell* last = first + r.count;
  return values_by_source(columns, [&](const std::string& id) -> std::optional<std::string_view> {
    for (const Cell* cell = first; cell != last; ++cell)
      if (cell->first == id) return cell->second;
    return std::nullopt;
  });
}

Result<ListedRows> read_listed_rows(api::PassedOn answer, std::string_view shape_failure) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  ListedRows out;
  ListedRows::Storage& storage = *out.storage_;
  answer->append_to(storage.written);
  json::TextReader reader(storage.written);
  // The list as the engine reads a vector, each element into one reused record that appends its
  // cells to the listing.
  const auto read = [&] {
    const json::Kind kind = reader.peek();
    if (kind == json::Kind::Error) return false;
    if (kind != json::Kind::Array) return reader.invalid_type("a sequence");
    if (!reader.begin_array()) return false;
    bool first = true, more = false;
    while (reader.next_element(first, more) && more) {
      ListedRow row{{}, {&storage}};
      const size_t first_cell = storage.cells.size();
      if (!records::read_into(reader, row)) return false;
      storage.rows.push_back({std::move(row.id), first_cell, storage.cells.size() - first_cell});
    }
    return !reader.failed() && reader.finish();
  };
  if (read()) return out;
  // A refused answer is read once more as a value, so its sentence is the value reader's, word for
  // word: the text reader's position would point into text that no one has seen.
  auto refused = rows_from_data(answer->to_json(), shape_failure);
  if (!refused) return std::unexpected(std::move(refused.error()));
  return fail(fmt::format("{}{}", shape_failure, reader.error()));
}

Result<ListedRows> list_page_rows(shell::App& app, std::string_view key, std::string_view shape_failure) {
  return read_listed_rows(
      api::relay_data(app, api::Method::get,
                      definitions::definition_rows_path(key, false, std::nullopt, std::nullopt)),
      shape_failure);
}

}  // namespace vantrel::features::deals
