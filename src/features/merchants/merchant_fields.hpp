#pragma once

// The merchant field table: which cell of the merchants page (by its column's source) carries which
// field of the platform's merchant, read into a `Merchant` and written back from a set of fields.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json/document.hpp"
#include "core/result.hpp"
#include "features/merchants/records.hpp"
#include "features/merchants/server_records.hpp"
#include "records/definitions.hpp"

namespace vantrel::shell {
class App;
}

namespace vantrel::features::merchants {

inline constexpr std::string_view kMerchantsKey = "merchants";

// The workspace's merchants page (the first definition keyed "merchants"), looked up afresh.
Result<records::BoardDefinition> merchants_page(shell::App& app);

// One row of the merchants page as the mapping reads it: its id when that is a string, and its cells
// by column id, a cell that is not a string having no text. Read from the received text, a column id
// may stand more than once; the last one stands, as in the value of the row.
struct MerchantRowCell {
  std::string_view column;
  std::optional<std::string_view> text;
};
struct MerchantRow {
  std::string_view id;
  std::span<const MerchantRowCell> cells;
};

// The columns of the merchants page that one mapping reads, resolved once for all the rows of a page:
// for each row of the field table, the id of the column that holds its source, if any.
class MerchantColumns {
 public:
  explicit MerchantColumns(const std::vector<records::DefinitionColumn>& columns);

  // The trimmed, non-blank text of the row's cell for table row `index` (the tags cell after the 60
  // rows of the table); none for a missing column or cell, a cell that is not a string, or a blank one.
  std::optional<std::string> cell_text(const MerchantRow& row, std::size_t index) const;

 private:
  std::vector<std::optional<std::string>> ids_;
};

// A number cell: "$", "," and "%" dropped, trimmed, then read as a plain decimal number; none when it
// does not read or is not finite. A whole value becomes an integer within the signed 64-bit range.
std::optional<Json> merchant_number(std::string_view text);

// Never fails: whatever the row holds, every key of the merchant gets a value.
Merchant merchant_from_row(const MerchantRow& row, const MerchantColumns& columns);
Merchant merchant_from_row(const Json& row, const MerchantColumns& columns);
Merchant merchant_record(const records::ServerMerchant& server);
std::vector<MerchantOwner> merchant_owners(const records::ServerMerchant& server);

// One page of the merchants of a rows answer (its `data` array; any other answer has none): with a
// search that is not blank, only those whose name, legal name, e-mail or phone holds it (Unicode
// lower-cased); `total` counts the kept ones. Page size 1000 when absent, 1 for 0, at most 1000; pages
// count from 1 and page 0 is the first. Positions are 64-bit, so no page number can wrap them.
MerchantPage merchant_page(const Json& answer, const MerchantColumns& columns, uint32_t page,
                           const std::optional<std::string>& search, std::optional<uint32_t> page_size);
// The same page of a received answer, its rows read one at a time from its text: only the merchants
// of the page are built, and no value of the whole answer is made.
MerchantPage merchant_page(json::Document answer, const MerchantColumns& columns, uint32_t page,
                           const std::optional<std::string>& search, std::optional<uint32_t> page_size);

// The id of the first column of the page with the source, or none.
std::optional<std::string> merchant_column_for_source(const std::vector<records::DefinitionColumn>& columns,
                                                      std::string_view source);

// The cells that store the fields (keys in byte order, each through the first table row with the key);
// the first field that has no place ends it with its sentence.
Result<Json> merchant_cells_from_fields(const std::vector<records::DefinitionColumn>& columns, const Json& fields);

}  // namespace vantrel::features::merchants
