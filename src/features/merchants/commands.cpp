/*
 * Carries out the merchants commands against the workspace's merchants page. A command checks its
 * input first, then loads the page definition where it needs the columns, turns field names or
 * sources into column ids, sends the request and maps the answered row back to a `Merchant`. The
 * bulk commands answer with counts and the rows that failed instead. No state is kept between
 * calls, so the definition is asked for again by each command that needs it.
 */
#include "features/merchants/commands.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/relay.hpp"
#include "core/text.hpp"
#include "features/definitions/definitions.hpp"
#include "features/merchants/merchant_fields.hpp"
#include "features/merchants/records.hpp"

namespace vantrel::features::merchants {

namespace {

using api::Method;
using shell::App;

// Both lists are compared exactly, so "Verified" or " verified" is refused. A value added here is
// accepted by the command at once, with no other list in these commands to change.
constexpr std::array<std::string_view, 4> kClassifications{"prospect", "applicant", "borrower", "defaulted"};
constexpr std::array<std::string_view, 5> kKycStatuses{"pending", "in_review", "verified", "rejected", "expired"};
// Stands in for the message when a failed row comes without an `error` text.
constexpr std::string_view kRefusedRow = "the service refused this row";

// Built on the first call and shared by every later one, so the returned reference stays good for
// the life of the program.
const records::PageRef& merchants_ref() {
  static const records::PageRef page{records::PageRef::Kind::Definition, std::string(kMerchantsKey)};
  return page;
}

// Returns a copy, so the result does not depend on the argument living on, as the view from
// `trim_white_space` does.
std::string trimmed(std::string_view text) {
  return std::string(text::trim_white_space(text));
}

bool is_one_of(std::string_view value, std::span<const std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// The merchant of an answered row: the answer's `data`, or the answer itself.
Merchant merchant_of_answer(const Json& answer, const records::BoardDefinition& page) {
  return merchant_from_row(api::take_data(answer), MerchantColumns(page.columns));
}

// The selection as sent: each id trimmed, in order, duplicates kept; none, or a blank one, is refused.
Result<std::vector<std::string>> selected_merchant_ids(const std::vector<std::string>& ids) {
  // One bad id refuses the whole selection before anything is sent, so a bulk command never runs
  // on part of what was selected. Because duplicates are kept, the requested count is the length
  // of the list and not the number of distinct rows.
  if (ids.empty()) return fail("Nothing is selected.");
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    out.push_back(trimmed(id));
    if (out.back().empty()) return fail("One of the selected rows has no usable id.");
  }
  return out;
}

// The two bulk answers name the row differently, "id" for cell writes and "rowId" for deletes, so
// the caller gives the key. An entry that cannot be read still yields a failure, with an empty id
// and the stock message, so that it is counted and not lost.
BulkMerchantFailure failure_of(const Json& entry, const char* id_key) {
  BulkMerchantFailure f{"", std::string(kRefusedRow)};
  if (!entry.is_object()) return f;
  if (auto id = entry.find(id_key); id != entry.end() && id->is_string()) f.id = id->get<std::string>();
  if (auto error = entry.find("error"); error != entry.end() && error->is_string()) f.message = error->get<std::string>();
  return f;
}

BulkMerchantResult outcome(uint64_t requested, std::vector<BulkMerchantFailure> failures) {
  BulkMerchantResult r;
  r.requested = requested;
  r.failed = failures.size();
  // With 10 requested and 2 failures, 8 succeeded. The comparison guards the unsigned subtraction:
  // 3 requested with 5 listed failures gives 0 and not a huge number.
  r.succeeded = requested > r.failed ? requested - r.failed : 0;
  // Moved after its size was taken above; the other way round `failed` would count an emptied
  // list.
  r.failures = std::move(failures);
  return r;
}

// Reads the object that `collect_failed_rows` builds. A write is reported by its failures alone,
// so a row not listed under `failed` counts as written.
BulkMerchantResult bulk_cells_outcome(uint64_t requested, const Json& data) {
  std::vector<BulkMerchantFailure> failures;
  if (data.is_object()) {
    if (auto failed = data.find("failed"); failed != data.end() && failed->is_array())
      for (const auto& entry : *failed) failures.push_back(failure_of(entry, "id"));
  }
  return outcome(requested, std::move(failures));
}

// Unlike cell writes, the delete answer lists results with an `ok` flag, and the failures have to
// be picked out of them.
BulkMerchantResult bulk_delete_outcome(uint64_t requested, const Json& data) {
  std::vector<BulkMerchantFailure> failures;
  if (data.is_object()) {
    if (auto results = data.find("results"); results != data.end() && results->is_array()) {
      for (const auto& entry : *results) {
        if (!entry.is_object()) continue;
        // A failure needs an explicit `ok` of false. An entry without the flag, or with one that
        // is not a boolean, is not counted as failed.
        const auto ok = entry.find("ok");
        if (ok != entry.end() && ok->is_boolean() && !ok->get<bool>()) failures.push_back(failure_of(entry, "rowId"));
      }
    }
  }
  return outcome(requested, std::move(failures));
}

// Every batch's failed rows, each batch's own: the first answer need not list any for a later one to.
void collect_failed_rows(Json& collected, Json answer) {
  // The fold starts from a null value, so the first batch sets up the list that later ones append
  // to. If three batches fail 0, 2 and 1 rows, `failed` ends with 3 entries.
  if (collected.is_null()) collected = Json{{"failed", Json::array()}};
  const Json data = api::take_data(std::move(answer));
  // A batch whose data is not an object adds nothing and leaves the rows already collected in
  // place.
  if (!data.is_object()) return;
  if (auto failed = data.find("failed"); failed != data.end() && failed->is_array())
    for (const auto& entry : *failed) collected["failed"].push_back(entry);
}

// --- List, read, create and save ----------------------------------------------------------------------

Result<MerchantPage> list_merchants(uint32_t page, std::optional<std::string> search,
                                    std::optional<uint32_t> page_size, App& app) {
  // The definition comes first because the cells are keyed by column id, and only its columns tell
  // which id holds the name or the e-mail.
  auto definition = merchants_page(app);
  if (!definition) return std::unexpected(std::move(definition.error()));
  // The rows are read from the answer's text, one at a time: only the page is ever built.
  api::PassedOn rows =
      api::relay(app, Method::get, definitions::definition_rows_path(kMerchantsKey, false, std::nullopt, std::nullopt));
  if (!rows) return std::unexpected(std::move(rows.error()));
  // The search, page number and size are applied here and are not part of the request. The
  // temporary `MerchantColumns` lives until the call returns, which matters because the page is
  // cut through a reference to it.
  return merchant_page(std::move(*rows), MerchantColumns(definition->columns), page, search, page_size);
}

Result<Merchant> get_merchant(std::string id, App& app) {
  const std::string row_id = trimmed(id);
  // Checked after trimming and before any request, so a blank id costs no round trip.
  if (row_id.empty()) return fail("That merchant row has no id.");
  auto page = merchants_page(app);
  if (!page) return std::unexpected(std::move(page.error()));
  auto answer = definitions::get_definition_row(app, kMerchantsKey, row_id);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return merchant_of_answer(*answer, *page);
}

bool has_name(const Json& input, const char* key) {
  const auto name = input.find(key);
  // The type is tested before `get_ref`, which may not be used on a value of another type. A name
  // of spaces counts as no name.
  return name != input.end() && name->is_string() && !text::trim_white_space(name->get_ref<const std::string&>()).empty();
}

Result<Merchant> create_merchant(Json input, App& app) {
  if (!input.is_object()) return fail("The new merchant was not a set of fields.");
  // Either of the two names is enough, since a merchant without a display name is shown under its
  // legal one.
  if (!has_name(input, "name") && !has_name(input, "display_name")) return fail("A merchant needs its name.");
  auto page = merchants_page(app);
  if (!page) return std::unexpected(std::move(page.error()));
  // One field without a column fails the whole call here, before the request is sent, so no
  // merchant is created with part of its fields.
  auto cells = merchant_cells_from_fields(page->columns, input);
  if (!cells) return std::unexpected(std::move(cells.error()));
  // The answer carries the stored row, which is mapped with the same definition that chose the
  // columns.
  auto answer = definitions::send_page_request(app, definitions::page_row_create_request(merchants_ref(), std::move(*cells)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return merchant_of_answer(*answer, *page);
}

Result<Merchant> save_merchant(std::string merchant_id, Json patch, App& app) {
  const std::string row_id = trimmed(merchant_id);
  if (row_id.empty()) return fail("That merchant row has no id.");
  if (!patch.is_object()) return fail("That edit was not a set of fields.");
  // An empty patch is refused up front, before the definition is loaded.
  if (patch.empty()) return fail("Nothing was changed.");
  auto page = merchants_page(app);
  if (!page) return std::unexpected(std::move(page.error()));
  // Only the fields in the patch become cells, so a field left out of it is not part of the
  // update.
  auto cells = merchant_cells_from_fields(page->columns, patch);
  if (!cells) return std::unexpected(std::move(cells.error()));
  auto answer = definitions::send_page_request(
      app, definitions::page_row_update_request(merchants_ref(), row_id, std::move(*cells)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return merchant_of_answer(*answer, *page);
}

// --- Classification, KYC and bulk delete --------------------------------------------------------------

Result<BulkMerchantResult> bulk_set_merchant_classification(std::vector<std::string> ids,
                                                            std::string classification, App& app) {
  if (!is_one_of(classification, kClassifications)) return fail("That is not a classification this app has.");
  auto selected = selected_merchant_ids(ids);
  if (!selected) return std::unexpected(std::move(selected.error()));
  auto page = merchants_page(app);
  if (!page) return std::unexpected(std::move(page.error()));
  // The column is looked up by its source, since its id belongs to this workspace's own page.
  const auto column = merchant_column_for_source(page->columns, "crm:counterparty.classification");
  if (!column) return fail("The merchants page has no classification column to set.");
  std::vector<records::RowCells> rows;
  rows.reserve(selected->size());
  // The ids are moved out of the selection here; from this line on `rows` is what holds them and
  // gives the count.
  for (auto& id : *selected) rows.push_back({std::move(id), {{*column, Json(classification)}}});
  // The lambda below uses this route by reference for each batch, so it has to outlive the call
  // that sends them.
  const Route route = definitions::definition_cells_route(kMerchantsKey);
  auto collected = definitions::send_in_batches_folded(
      app, std::span<const records::RowCells>(rows), definitions::kCellWriteBatch,
      [&](std::span<const records::RowCells> batch) { return definitions::row_cells_write_request(route, batch); },
      collect_failed_rows);
  if (!collected) return std::unexpected(std::move(collected.error()));
  // Counts over all batches together, not over the last one.
  return bulk_cells_outcome(rows.size(), *collected);
}

Result<Merchant> set_merchant_kyc(std::string id, std::string status, std::optional<std::string> notes,
                                  std::optional<std::string> expires_at, App& app) {
  const std::string row_id = trimmed(id);
  if (row_id.empty()) return fail("That merchant row has no id.");
  if (!is_one_of(status, kKycStatuses)) return fail("That is not a KYC status this app has.");
  auto page = merchants_page(app);
  if (!page) return std::unexpected(std::move(page.error()));
  Json cells = Json::object();
  const auto kyc = merchant_column_for_source(page->columns, "crm:counterparty.kyc");
  // Each missing column returns before the request, so a status is never stored while its notes or
  // expiry are turned away.
  if (!kyc) return fail("The merchants page has no KYC column to set.");
  cells[*kyc] = status;
  // An absent expiry leaves its cell out of the update, while one that is present but blank is
  // sent as an empty text. The notes below follow the same rule.
  if (expires_at) {
    const auto column = merchant_column_for_source(page->columns, "crm:counterparty.kyc_expires");
    if (!column) return fail("The merchants page has no KYC expiry column to set.");
    cells[*column] = trimmed(*expires_at);
  }
  if (notes) {
    const auto column = merchant_column_for_source(page->columns, "crm:counterparty.kyc_notes");
    if (!column) return fail("The merchants page has no KYC notes column to set.");
    cells[*column] = trimmed(*notes);
  }
  // Status, expiry and notes travel in one update of one row.
  auto answer = definitions::send_page_request(
      app, definitions::page_row_update_request(merchants_ref(), row_id, std::move(cells)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return merchant_of_answer(*answer, *page);
}

Result<BulkMerchantResult> bulk_delete_merchants(std::vector<std::string> ids, App& app) {
  auto selected = selected_merchant_ids(ids);
  if (!selected) return std::unexpected(std::move(selected.error()));
  // The selection is passed on without being moved from, because its size is still needed for the
  // counts below.
  auto answer = definitions::send_page_request(app, definitions::page_rows_delete_request(merchants_ref(), *selected));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return bulk_delete_outcome(selected->size(), api::take_data(std::move(*answer)));
}

}  // namespace

// The command functions have internal linkage, so this table is how the rest of the program gets
// at them. Each list names the parameters in their C++ order, with `app` last; a parameter added
// or moved above needs the same change here.
void register_commands(shell::CommandTable& t) {
  t.async("list_merchants", list_merchants, {"page", "search", "pageSize", "app"});
  t.async("get_merchant", get_merchant, {"id", "app"});
  t.async("create_merchant", create_merchant, {"input", "app"});
  t.async("save_merchant", save_merchant, {"merchantId", "patch", "app"});
  t.async("bulk_set_merchant_classification", bulk_set_merchant_classification, {"ids", "classification", "app"});
  t.async("set_merchant_kyc", set_merchant_kyc, {"id", "status", "notes", "expiresAt", "app"});
  t.async("bulk_delete_merchants", bulk_delete_merchants, {"ids", "app"});
}

}  // namespace vantrel::features::merchants
