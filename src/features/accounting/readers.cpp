/*
 * Turns ledger records into the rows the commands return, and reads loosely written words into the
 * ledger's own terms. Constant tables of rules say which member feeds which row key and how it is
 * converted; map_fields starts a row from a table, and apply can lay a second table over it. The
 * reader functions then add what a rule cannot express, such as a status derived from several
 * members. Missing members turn into nulls, empty texts, false or zero amounts, so a reader
 * returns a row without reporting an error. The parse functions work apart from the rows and
 * compare words with tables of synonyms.
 */
#include "features/accounting/readers.hpp"

#include <span>
#include <utility>

#include "core/json/values.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "features/accounting/exception_rows.hpp"
#include "features/accounting/values.hpp"

namespace vantrel::features::accounting {

namespace {

using json::int_field_or_zero;
using json::str_field_or_empty;

// The two copying kinds keep the JSON type that was sent; the other three always write a string. A
// member that is present but null stays null under both copying kinds, copy_or_false included.
enum class Conv {
  copy,           // the member as it is; null when missing
  copy_or_false,  // the member as it is; false when missing
  text,           // the member's string, else ""
  amount,         // cents as major-unit text, "0.00" unless a 64-bit integer
  basis_label,    // the member's string shown as its basis label
};

// Where a rule reads: the record itself, or the nested object the reader names.
enum class From { record, nested };

// One row key and its source. Several rules may read the same member, as "split_id" and "id" do
// for a split; the source is the record unless a rule says nested.
struct Rule {
  std::string_view out;
  std::string_view in;
  Conv conv;
  From from = From::record;
};

// Writes every key its rules name, replacing a value already in the row and leaving other keys
// alone. A second call therefore overrides the first, which the deal reader relies on.
void apply(std::span<const Rule> rules, const Json& record, const Json& nested, Json& row) {
  for (const Rule& r : rules) {
    const Json& source = r.from == From::record ? record : nested;
    const Json* v = member(source, r.in);
    switch (r.conv) {
      case Conv::copy: row[r.out] = v ? *v : Json(); break;
      case Conv::copy_or_false: row[r.out] = v ? *v : Json(false); break;
      case Conv::text: row[r.out] = str_field_or_empty(source, r.in); break;
      case Conv::amount: row[r.out] = format_minor_units(int_field_or_zero(source, r.in)); break;
      case Conv::basis_label: row[r.out] = split_basis_label(str_field_or_empty(source, r.in)); break;
    }
  }
}

// Without a nested object, rules marked nested find nothing and yield their missing-member value.
Json map_fields(std::span<const Rule> rules, const Json& record, const Json& nested = Json()) {
  Json row = Json::object();
  apply(rules, record, nested, row);
  return row;
}

// Returns a reference into the record, so the record has to outlive it. When the member is missing
// or not an object the reference is to a shared null, which is static so that it stays valid after
// the return.
const Json& object_member(const Json& record, std::string_view key) {
  static const Json kNone;
  const Json* v = member(record, key);
  return v && v->is_object() ? *v : kNone;
}

// True for the boolean true alone; 1, "true", null and a missing member all count as false.
bool is_true(const Json* v) {
  return v && v->is_boolean() && v->get<bool>();
}

// The texts default to "" and the dates to null, so an undecided request has a null decided_at
// beside an empty decision_reason when neither is sent.
constexpr Rule kPayoutRequest[] = {
    {"id", "id", Conv::copy},
    {"accounting_deal_id", "dealId", Conv::copy},
    {"split_id", "splitId", Conv::copy},
    {"requested_amount", "requestedAmountMinor", Conv::amount},
    {"available_at_request", "availableAtRequestMinor", Conv::amount},
    {"status", "status", Conv::text},
    {"requested_at", "requestedAt", Conv::copy},
    {"decided_at", "decidedAt", Conv::copy},
    {"decision_reason", "decisionReason", Conv::text},
    {"paid_at", "paidAt", Conv::copy},
    {"notes", "notes", Conv::text},
    {"role_scope", "partyKind", Conv::text},
    {"destination", "destination", Conv::copy},
};

// The row says allocated_at where the record says allocatedOn; the value is copied with no date
// conversion.
constexpr Rule kAllocation[] = {
    {"id", "id", Conv::copy},
    {"accounting_deal_id", "dealId", Conv::copy},
    {"bank_transaction_id", "bankTransactionId", Conv::copy},
    {"allocation_type", "allocationType", Conv::text},
    {"amount", "amountMinor", Conv::amount},
    {"allocated_at", "allocatedOn", Conv::copy},
    {"notes", "notes", Conv::text},
};

// is_fully_allocated is a plain copy, so it is null and not false when the record lacks it.
constexpr Rule kBankTransaction[] = {
    {"id", "id", Conv::copy},
    {"external_id", "externalId", Conv::text},
    {"description", "description", Conv::text},
    {"memo", "memo", Conv::text},
    {"amount", "amountMinor", Conv::amount},
    {"allocated_amount", "allocatedMinor", Conv::amount},
    {"is_fully_allocated", "fullyAllocated", Conv::copy},
    {"direction", "direction", Conv::text},
    {"posted_at", "postedOn", Conv::copy},
    {"source", "source", Conv::text},
    {"account_name", "accountName", Conv::text},
    {"account_last4", "accountLast4", Conv::text},
};

constexpr Rule kDealCost[] = {
    {"id", "id", Conv::copy},
    {"accounting_deal_id", "dealId", Conv::copy},
    {"category", "category", Conv::text},
    {"description", "description", Conv::text},
    {"vendor_name", "vendor", Conv::text},
    {"amount", "amountMinor", Conv::amount},
    {"status", "status", Conv::text},
    {"paid_at", "paidAt", Conv::copy},
};

// The deal's nested object is its rollup.
constexpr Rule kAccountingDeal[] = {
    {"id", "id", Conv::copy},
    {"deal_id", "reference", Conv::text},
    {"deal_date", "dealDate", Conv::copy},
    {"created_at", "createdAt", Conv::copy},
    {"status", "status", Conv::text},
    {"currency", "currency", Conv::text},
    {"funded_amount", "fundedAmountMinor", Conv::amount},
    {"commission", "commissionMinor", Conv::amount},
    {"psf", "psfMinor", Conv::amount},
    {"gross_revenue", "grossRevenueMinor", Conv::amount},
    {"commission_collected", "commissionCollectedMinor", Conv::amount, From::nested},
    {"psf_collected", "psfCollectedMinor", Conv::amount, From::nested},
    {"revenue_collected", "collectedMinor", Conv::amount, From::nested},
    {"revenue_open", "outstandingMinor", Conv::amount, From::nested},
    {"cost_liability", "costsMinor", Conv::amount, From::nested},
    {"hold_reason", "holdReason", Conv::text},
    {"is_past_sla", "pastSla", Conv::copy_or_false, From::nested},
    {"default_within_30d", "defaultedInWindow", Conv::copy_or_false},
    {"view", "view", Conv::text},
};

// The member's own figures, read from the deal's `mine`.
constexpr Rule kOwnFigures[] = {
    {"commission", "entitledMinor", Conv::amount},
    {"commission_collected", "collectedMinor", Conv::amount},
    {"revenue_collected", "collectedMinor", Conv::amount},
    {"my_drawn", "drawnMinor", Conv::amount},
    {"my_pending", "pendingMinor", Conv::amount},
    {"my_available", "availableMinor", Conv::amount},
};

// The split's nested object is its availability.
constexpr Rule kDealSplit[] = {
    {"id", "id", Conv::copy},
    {"split_id", "id", Conv::copy},
    {"accounting_deal_id", "dealId", Conv::copy},
    {"role", "partyKind", Conv::text},
    {"party_type", "partyKind", Conv::text},
    {"split_basis", "basis", Conv::basis_label},
    {"hold_reason", "heldReason", Conv::text},
    {"notes", "notes", Conv::text},
};

// Kept apart from the split's main table because it is applied only when the availability has
// content; otherwise those zero amounts would look like real figures.
constexpr Rule kSplitAvailability[] = {
    {"split_amount", "entitledMinor", Conv::amount, From::nested},
    {"available_amount", "availableMinor", Conv::amount, From::nested},
    {"collected_amount", "collectedMinor", Conv::amount, From::nested},
    {"drawn_amount", "drawnMinor", Conv::amount, From::nested},
};

// Reads the stake itself with no nested object, unlike the split, whose figures sit one level
// down.
constexpr Rule kAvailabilityStake[] = {
    {"split_id", "splitId", Conv::copy},
    {"accounting_deal_id", "dealId", Conv::copy},
    {"deal_id", "reference", Conv::text},
    {"role", "partyKind", Conv::text},
    {"split_basis", "basis", Conv::basis_label},
    {"entitled_amount", "entitledMinor", Conv::amount},
    {"drawn_amount", "drawnMinor", Conv::amount},
    {"available_amount", "availableMinor", Conv::amount},
    {"hold_active", "isHeld", Conv::copy_or_false},
};

// The connection's fields come from its nested `item`.
constexpr Rule kBankConnection[] = {
    {"item_id", "id", Conv::copy, From::nested},
    {"institution_name", "institutionName", Conv::copy, From::nested},
    {"last_error", "lastError", Conv::copy, From::nested},
    {"last_synced_at", "lastSyncedAt", Conv::copy, From::nested},
    {"sync_pending", "syncPending", Conv::copy, From::nested},
};

constexpr Rule kBankConnectionAccount[] = {
    {"id", "id", Conv::copy},
    {"plaid_account_id", "plaidAccountId", Conv::copy},
    {"name", "name", Conv::copy},
    {"mask", "mask", Conv::copy},
    {"selected", "selected", Conv::copy},
};

// Lowers ASCII letters only, so "  Sales_Rep " becomes "sales_rep" and bytes of multi-byte
// characters stay as they are.
std::string lowered_trimmed(std::string_view text) {
  std::string out(text::trim_white_space(text));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

struct WordMap {
  std::string_view word;
  std::string_view value;
};

// Compares exactly, so callers lower and trim the word first where case should not matter. The
// result is a view of a table entry or of the fallback, which the callers copy into a string.
std::string_view look_up(std::span<const WordMap> table, std::string_view word, std::string_view otherwise) {
  for (const auto& w : table)
    if (w.word == word) return w.value;
  return otherwise;
}

// Inner spaces survive the trimming, which is why "team lead" has an entry beside "team_lead".
constexpr WordMap kPartyKindByRole[] = {
    {"rep", "rep"},           {"closer", "rep"},           {"sales_rep", "rep"},
    {"tl", "team_lead"},      {"teamlead", "team_lead"},   {"team_lead", "team_lead"},
    {"team lead", "team_lead"}, {"house", "house"},        {"tenant", "brokerage"},
    {"brokerage", "brokerage"}, {"lender", "lender"},      {"referrer", "referrer"},
    {"referral", "referrer"}, {"referral_source", "referrer"}, {"referral_partner", "referrer"},
    {"syndicator", "syndicator"}, {"syndication", "syndicator"}, {"participant", "syndicator"},
};

// Consulted only when the role is not in the table above.
constexpr WordMap kPartyKindByType[] = {
    {"agent", "referrer"}, {"external", "referrer"}, {"referral_source", "referrer"},
    {"tenant", "brokerage"}, {"lender", "lender"},   {"syndicator", "syndicator"},
};

// Several words lead to one basis, so the way back is not exact: "management_fee" is read as
// "psf", which is then shown as "fee".
constexpr WordMap kSplitBasis[] = {
    {"net", "net"},       {"net_revenue", "net"},      {"gross", "gross"},          {"gross_revenue", "gross"},
    {"funded", "funded"}, {"funded_amount", "funded"}, {"psf", "psf"},              {"fee", "psf"},
    {"servicing_fee", "psf"}, {"management_fee", "psf"},
};

// The words shown for each stored basis. A stored "commission" has no entry, because the fallback
// gives the same word.
constexpr WordMap kBasisLabel[] = {
    {"net", "net_revenue"}, {"psf", "fee"}, {"gross", "gross"}, {"funded", "funded_amount"},
};

constexpr std::string_view kAllocationTypes[] = {"commission", "psf", "clawback_recovery", "bonus", "management_fee",
                                                 "syndication_fee"};

}  // namespace

Json payout_request_from_json(const Json& record) {
  return map_fields(kPayoutRequest, record);
}

Json allocation_from_json(const Json& record) {
  return map_fields(kAllocation, record);
}

Json bank_transaction_from_json(const Json& record) {
  Json row = map_fields(kBankTransaction, record);
  // The flag sits inside the transaction's "detail". It is set after the mapping and is always a
  // boolean, false when there is no detail.
  row["plaid_review_required"] = is_true(member(object_member(record, "detail"), "plaid_review_required"));
  return row;
}

Json deal_cost_from_json(const Json& record) {
  return map_fields(kDealCost, record);
}

Json accounting_deal_from_json(const Json& record) {
  // A deal without a rollup still gets every collected, open and cost key, each as "0.00".
  Json row = map_fields(kAccountingDeal, record, object_member(record, "rollup"));
  const std::string status = str_field_or_empty(record, "status");
  row["hold_active"] = str_field_or_empty(record, "holdState") == "held";
  row["is_paid_out"] = status == "paid_out";
  // These two ids are left out of the row when missing or null, unlike the mapped ids, which would
  // appear as null.
  for (const auto& key : {std::pair{"deal_record_id", "facilityId"}, std::pair{"deal_row_id", "dealRowId"}}) {
    const Json* v = member(record, key.second);
    if (v && !v->is_null()) row[key.first] = *v;
  }
  const Json* mine = member(record, "mine");
  // For any view but "books", a missing one included, the member's own figures replace the deal's.
  // This has to follow the first mapping, as both write commission, commission_collected and
  // revenue_collected.
  if (str_field_or_empty(record, "view") != "books" && mine && mine->is_object()) {
    apply(kOwnFigures, *mine, Json(), row);
    // The open amount is what the member is entitled to less what was collected: 50000 and 20000
    // leave 30000, shown as "300.00". The subtraction saturates, so extreme values cannot
    // overflow.
    row["revenue_open"] = format_minor_units(
        saturating_sub(int_field_or_zero(*mine, "entitledMinor"), int_field_or_zero(*mine, "collectedMinor")));
    // A hold on the member's share can set the flag but not clear it, so a deal that is held
    // itself stays held.
    if (is_true(member(*mine, "isHeld"))) row["hold_active"] = true;
  }
  return row;
}

Json deal_split_from_json(const Json& record) {
  // This may be the shared null, hence the object test before its figures are used.
  const Json& availability = object_member(record, "availability");
  Json row = map_fields(kDealSplit, record);
  const std::string external = str_field_or_empty(record, "externalParty");
  // An external party's name comes first; without one the account id stands in as the name.
  row["party_name"] = !external.empty() ? external : str_field_or_empty(record, "accountId");
  // The share is held in parts per million and the result is a fraction, not a percentage: 250000
  // gives 0.25.
  row["split_pct"] = static_cast<double>(int_field_or_zero(record, "sharePpm")) / 1'000'000.0;
  if (availability.is_object() && !availability.empty()) {
    apply(kSplitAvailability, record, availability, row);
  } else {
    // Without availability the split amount falls back to the flat amount, and the available,
    // collected and drawn keys are absent from the row.
    row["split_amount"] = format_minor_units(int_field_or_zero(record, "flatAmountMinor"));
  }
  const bool held = is_true(member(record, "held"));
  row["hold_active"] = held;
  // Inactive takes precedence over a hold, so a held, inactive split has the status "inactive"
  // while hold_active is still true.
  row["status"] = str_field_or_empty(record, "status") == "inactive" ? "inactive" : held ? "hold" : "active";
  return row;
}

// Exceptions go through a typed record instead of a rule table; the record's own field list sets
// the keys.
Json exception_from_json(const Json& record) {
  return records::to_value(records::accounting_exception_row(record));
}

Json availability_stake_row(const Json& stake) {
  return map_fields(kAvailabilityStake, stake);
}

// Reads two parts of the element: the connection's fields from "item" and its accounts from
// "accounts". Either may be missing, giving null fields or an empty list.
Json bank_connection_from_json(const Json& element) {
  const Json& item = object_member(element, "item");
  Json row = map_fields(kBankConnection, element, item);
  // Only the exact status "linked" counts as connected; any other text, or no item at all, shows
  // as "error".
  row["status"] = str_field_or_empty(item, "status") == "linked" ? "connected" : "error";
  Json accounts = Json::array();
  if (const Json* list = member(element, "accounts"); list && list->is_array())
    for (const Json& account : *list) accounts.push_back(map_fields(kBankConnectionAccount, account));
  row["accounts"] = std::move(accounts);
  return row;
}

// Applies one of the readers to each element in order. A value that is not an array gives an empty
// array.
Json map_json_array(const Json& list, Reader reader) {
  Json rows = Json::array();
  if (list.is_array())
    for (const Json& element : list) rows.push_back(reader(element));
  return rows;
}

// The role decides when it is known, then the type, then "rep". Role "Closer" gives "rep" whatever
// the type; an empty role with type "Agent" gives "referrer"; two unknown words give "rep".
std::string parse_party_kind(std::string_view party_type, std::string_view role) {
  const std::string by_role(look_up(kPartyKindByRole, lowered_trimmed(role), ""));
  if (!by_role.empty()) return by_role;
  return std::string(look_up(kPartyKindByType, lowered_trimmed(party_type), "rep"));
}

// Ignores case and outer spaces, so " Servicing_Fee" gives "psf". An empty or unknown word gives
// "commission" rather than an error.
std::string parse_split_basis(std::string_view text) {
  return std::string(look_up(kSplitBasis, lowered_trimmed(text), "commission"));
}

// Expects a basis as the ledger stores it and does not trim or lower it: "net" gives
// "net_revenue", while "Net" falls through to "commission".
std::string split_basis_label(std::string_view basis) {
  return std::string(look_up(kBasisLabel, basis, "commission"));
}

// Trims but does not lower the word, so "psf" is accepted and "PSF" is refused. Unlike the two
// parsers above it has no fallback: an unknown type is an error.
Result<std::string> parse_allocation_type(std::string_view text) {
  std::string_view word = text::trim_white_space(text);
  if (word == "rep_payout") return fail("A payout is a withdrawal against a stake, not an allocation against the deal.");
  // The short form is replaced before the search, because the list holds only "clawback_recovery".
  if (word == "clawback") word = "clawback_recovery";
  for (const auto type : kAllocationTypes)
    if (type == word) return std::string(type);
  return fail("That is not something a bank line can be allocated to.");
}

}  // namespace vantrel::features::accounting
