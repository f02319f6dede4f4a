#pragma once

// The rows of a page listing (the deals and lenders pages list thousands of them), read without a
// value per node. The answer's document is written once as text, keys in ascending byte order and
// the last of a repeated key kept, exactly as the value it would otherwise become; each row's string
// cells are kept as views into that text. A listing then costs a few allocations per row instead of
// several per cell, and the rows read in the order and with the values the DefinitionRow reader gives.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/relay.hpp"
#include "core/result.hpp"
#include "features/deals/row_cells.hpp"
#include "records/definitions.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::deals {

class ListedRows {
 public:
  // Column id and text of one string cell; cells of other JSON types are not kept.
  using Cell = std::pair<std::string_view, std::string_view>;

  struct Row {
    std::string id;
    size_t first = 0;  // its cells in `cells`
    size_t count = 0;
  };
  // The texts the cells point into, the cells and the rows. Held by pointer, so moving the listing
  // keeps every view valid. The large buffers are taken from the last listing this thread let go and
  // given back after: a listing is megabytes, and memory touched once is cheaper than memory the
  // system must map afresh.
  struct Storage {
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    std::string written;                // the rows' text
    std::deque<std::string> unescaped;  // texts that held an escape; a deque never moves its elements
    std::vector<Cell> cells;            // every row's string cells, row after row
    std::vector<Row> rows;
  };

  ListedRows();

  size_t size() const { return storage_->rows.size(); }
  const std::string& id(size_t row) const { return storage_->rows[row].id; }
  // The row's values by column source: what row_values_by_source gives for the same row. Borrows the
  // listing's texts.
  RowValues values(size_t row, const std::vector<records::DefinitionColumn>& columns) const;

 private:
  friend Result<ListedRows> read_listed_rows(api::PassedOn answer, std::string_view shape_failure);

  std::unique_ptr<Storage> storage_;
};

// A rows answer with take_data already applied (relay_data), read as a list of DefinitionRow. A failed
// request is its own sentence; rows that do not read fail with `shape_failure` followed by the value
// reader's message, the sentence rows_from_answer gives for the same answer.
Result<ListedRows> read_listed_rows(api::PassedOn answer, std::string_view shape_failure);

// GET v1/definitions/{key}/rows with no query, read as above.
Result<ListedRows> list_page_rows(shell::App& app, std::string_view key, std::string_view shape_failure);

}  // namespace vantrel::features::deals
