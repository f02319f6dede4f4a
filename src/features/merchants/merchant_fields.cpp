/*
 * Translates between the rows of the merchants page, whose cells are texts keyed by column id, and
 * the `Merchant` record. Fixed tables tie a column source to a field key and a `ServerMerchant`
 * member. When reading, `MerchantColumns` resolves the sources to ids once, `merchant_from_row`
 * fills a `ServerMerchant`, and `merchant_record` turns that into a `Merchant`. When writing,
 * field keys go back through the same tables to column ids. Lists go through `PageCut`, fed from
 * the received text where possible and from the parsed value otherwise.
 */
#include "features/merchants/merchant_fields.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>

#include "core/decimal.hpp"
#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "features/definitions/definitions.hpp"
#include "records/lenient.hpp"

namespace vantrel::features::merchants {

namespace {

using SM = records::ServerMerchant;

// `source` finds the column on the page, `key` is the name under which a field is written, and
// `member` is where the cell's text lands when read. The position of a row in its table is also
// its slot in `MerchantColumns`.
struct TextRow {
  std::string_view source;
  std::string_view key;
  std::optional<std::string> SM::*member;
};

// One number row stores either a whole number or a number with a fraction, never both.
struct NumberRow {
  // The unused one of the two member pointers is null, and that is how `merchant_from_row` knows
  // which kind to store.
  std::string_view source;
  std::string_view key;
  std::optional<int64_t> SM::*whole;
  std::optional<double> SM::*number;
};

// Read in this order, a later row with the same key winning; written through the first row with the key.
const std::array<TextRow, 51> kTextRows{{
    {"crm:counterparty.name", "display_name", &SM::display_name},
    {"crm:counterparty.legal_name", "name", &SM::name},
    {"crm:counterparty.type", "type", &SM::type},
    {"crm:counterparty.classification", "classification", &SM::classification},
    {"crm:counterparty.industry", "industry", &SM::industry},
    {"crm:counterparty.contact", "primary_contact_name", &SM::primary_contact_name},
    {"crm:counterparty.email", "email", &SM::email},
    {"crm:counterparty.phone", "phone", &SM::phone},
    {"crm:counterparty.website", "website", &SM::website},
    {"crm:counterparty.address", "address_line1", &SM::address_line1},
    {"crm:counterparty.zip", "postal_code", &SM::postal_code},
    {"crm:counterparty.business_type", "business_type", &SM::business_type},
    {"crm:counterparty.employees", "num_w2_employees", &SM::num_w2_employees},
    {"crm:counterparty.ein", "ein", &SM::ein},
    {"crm:counterparty.started", "business_start_date", &SM::business_start_date},
    {"crm:counterparty.incorporated", "date_of_incorporation", &SM::date_of_incorporation},
    {"crm:counterparty.inc_state", "state_of_incorporation", &SM::state_of_incorporation},
    {"crm:counterparty.owner_name", "owner_1_name", &SM::owner_1_name},
    {"crm:counterparty.owner_email", "owner_1_email", &SM::owner_1_email},
    {"crm:counterparty.owner_phone", "owner_1_phone", &SM::owner_1_phone},
    {"crm:counterparty.prior_financing", "previous_financing", &SM::previous_financing},
    {"crm:counterparty.funding_use", "funding_use", &SM::funding_use},
    {"crm:counterparty.lender", "lender_name", &SM::lender_name},
    {"crm:counterparty.application_url", "submission_url", &SM::submission_url},
    {"crm:counterparty.source", "source_type", &SM::source_type},
    {"crm:counterparty.kyc", "kyc_status", &SM::kyc_status},
    {"crm:counterparty.notes", "notes", &SM::notes},
    {"crm:counterparty.created", "created_at", &SM::created_at},
    {"crm:counterparty.updated", "updated_at", &SM::updated_at},
    {"crm:counterparty.city", "city", &SM::city},
    {"crm:counterparty.state", "state", &SM::state},
    {"crm:counterparty.country", "country", &SM::country},
    {"crm:counterparty.industry_code", "industry_code", &SM::industry_code},
    {"crm:counterparty.primary_language", "primary_language", &SM::primary_language},
    {"crm:counterparty.date_of_birth", "date_of_birth", &SM::date_of_birth},
    {"crm:counterparty.owner_dob", "owner_1_dob", &SM::owner_1_dob},
    {"crm:counterparty.owner_address", "owner_1_address", &SM::owner_1_address},
    {"crm:counterparty.owner_2_name", "owner_2_name", &SM::owner_2_name},
    {"crm:counterparty.owner_2_email", "owner_2_email", &SM::owner_2_email},
    {"crm:counterparty.owner_2_phone", "owner_2_phone", &SM::owner_2_phone},
    {"crm:counterparty.owner_2_mobile", "owner_2_mobile", &SM::owner_2_mobile},
    {"crm:counterparty.owner_2_dob", "owner_2_dob", &SM::owner_2_dob},
    {"crm:counterparty.owner_2_address", "owner_2_address", &SM::owner_2_address},
    {"crm:counterparty.amount_of_fundings", "amount_of_fundings", &SM::amount_of_fundings},
    {"crm:counterparty.loan_use", "loan_use", &SM::loan_use},
    {"crm:counterparty.submission_url", "submission_url", &SM::submission_url},
    {"crm:counterparty.kyc_verified", "kyc_verified_at", &SM::kyc_verified_at},
    {"crm:counterparty.kyc_expires", "kyc_expires_at", &SM::kyc_expires_at},
    {"crm:counterparty.kyc_notes", "kyc_notes", &SM::kyc_notes},
    {"crm:counterparty.source_campaign", "source_campaign", &SM::source_campaign},
    {"crm:counterparty.source_referrer", "source_referrer", &SM::source_referrer},
}};

// Each row sets exactly one pointer. Reading tests `whole` and otherwise goes through `number`
// without a test, so a row with both null must not be added.
const std::array<NumberRow, 9> kNumberRows{{
    {"crm:counterparty.credit_score", "credit_score", &SM::credit_score, nullptr},
    {"crm:counterparty.requested", "loan_requested_amount", nullptr, &SM::loan_requested_amount},
    {"crm:counterparty.owner_ownership_pct", "owner_1_ownership_pct", nullptr, &SM::owner_1_ownership_pct},
    {"crm:counterparty.owner_credit_score", "owner_1_credit_score", &SM::owner_1_credit_score, nullptr},
    {"crm:counterparty.owner_2_ownership_pct", "owner_2_ownership_pct", nullptr, &SM::owner_2_ownership_pct},
    {"crm:counterparty.owner_2_credit_score", "owner_2_credit_score", &SM::owner_2_credit_score, nullptr},
    {"crm:counterparty.num_prior_fundings", "num_prior_fundings", &SM::num_prior_fundings, nullptr},
    {"crm:counterparty.risk_score", "risk_score", &SM::risk_score, nullptr},
    {"crm:counterparty.commission_rate", "commission_rate", nullptr, &SM::commission_rate},
}};

constexpr std::string_view kTagsSource = "crm:counterparty.tags";
// The slots of `MerchantColumns` run over the 51 text rows, then the 9 number rows, then the tags.
// Text is therefore 0 to 50, numbers 51 to 59 and tags 60.
constexpr std::size_t kTagsIndex = kTextRows.size() + kNumberRows.size();

// The interface sends a legal name under this key; it is written to the legal-name cell, which the
// table reads under `name`. Never read through this row.
constexpr std::string_view kLegalNameKey = "legal_name";
// Has to match the source of the `name` row in `kTextRows`, or a legal name would be written to
// one column and read from another.
constexpr std::string_view kLegalNameSource = "crm:counterparty.legal_name";

// Turns a slot back into its source: slot 51 is number row 0, the credit score. The constructor of
// `MerchantColumns` fills its slots through this, which keeps them in step with the tables.
std::string_view source_at(std::size_t index) {
  if (index < kTextRows.size()) return kTextRows[index].source;
  if (index < kTagsIndex) return kNumberRows[index - kTextRows.size()].source;
  return kTagsSource;
}

// The source that stores a field key: the first text row with it, then the first number row, then
// the legal name the interface sends.
std::optional<std::string_view> source_for_key(std::string_view key) {
  // The order matters for a key that appears twice. `submission_url` is written through the
  // `application_url` row, as that comes first, although both columns are read. Mind also that
  // "name" leads to the legal name and "display_name" to the plain name column.
  for (const auto& row : kTextRows)
    if (row.key == key) return row.source;
  for (const auto& row : kNumberRows)
    if (row.key == key) return row.source;
  if (key == kLegalNameKey) return kLegalNameSource;
  return std::nullopt;
}

// Absent, empty and white space alone all count as blank, so callers need not tell them apart.
bool is_blank(const std::optional<std::string>& text) {
  return !text || text::trim_white_space(*text).empty();
}

// Gives the text as it is, untrimmed, with an empty string for an absent one.
std::string text_of(const std::optional<std::string>& text) {
  return text.value_or(std::string());
}

std::optional<std::string> decimal_text(const std::optional<int64_t>& n) {
  if (!n) return std::nullopt;
  return std::to_string(*n);
}

// A whole value as an integer, bounded: casting a double beyond the 64-bit range is undefined.
Json bounded_integer(double value) {
  return Json(records::saturating_i64(value));
}

// The first assignment of a user as owner decides, and later ones are not looked at. Its id goes
// out through `assignee_id`, and the result is the label to show: the name, the e-mail if there is
// no name, or "#42" for id 42 when that label is blank.
std::optional<std::string> merchant_assignee(const std::vector<records::Assignment>& assignments,
                                             std::optional<std::string>& assignee_id) {
  for (const auto& a : assignments) {
    if (a.role != "owner" || a.assignee_type != "user") continue;
    assignee_id = decimal_text(a.assignee_id);
    const std::optional<std::string>& candidate = a.assignee_name ? a.assignee_name : a.assignee_email;
    if (!is_blank(candidate)) return candidate;
    if (a.assignee_id) return "#" + std::to_string(*a.assignee_id);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The columns of this page are what both directions need: reading finds cells by them and writing
// finds the cell to fill.
Result<records::BoardDefinition> merchants_page(shell::App& app) {
  return definitions::page_for_key<records::BoardDefinition>(app, kMerchantsKey,
                                                             "This workspace has no merchants page yet.");
}

// Resolves every slot once, so that mapping many rows does not search the columns again for each
// cell.
MerchantColumns::MerchantColumns(const std::vector<records::DefinitionColumn>& columns) {
  const auto by_source = records::columns_by_source(columns);
  ids_.reserve(kTagsIndex + 1);
  for (std::size_t i = 0; i <= kTagsIndex; ++i) {
    const auto it = by_source.find(std::string(source_at(i)));
    // A source without a column still takes its slot, as an empty one. Skipping it would shift
    // every later slot onto the wrong field.
    ids_.push_back(it == by_source.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
}

std::optional<std::string> MerchantColumns::cell_text(const MerchantRow& row, std::size_t index) const {
  if (!ids_[index]) return std::nullopt;
  const std::string& id = *ids_[index];
  // Searched from the back, so that of a column repeated in the row the last cell stands. If that
  // one has no text or is blank the field is absent, without falling back to an earlier cell.
  for (auto cell = row.cells.rbegin(); cell != row.cells.rend(); ++cell) {
    if (cell->column != id) continue;
    if (!cell->text) return std::nullopt;
    const std::string_view trimmed = text::trim_white_space(*cell->text);
    if (trimmed.empty()) return std::nullopt;
    // A text that is returned is thus trimmed and never empty, which the callers rely on when they
    // test only for presence.
    return std::string(trimmed);
  }
  return std::nullopt;
}

// Reads a number as people type it: "$1,250.50" becomes 1250.5 and "85%" becomes 85, not 0.85. The
// signs are dropped wherever they stand. Text that is still not a finite number gives nothing, so
// the field stays absent instead of turning into 0.
std::optional<Json> merchant_number(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (c != '$' && c != ',' && c != '%') kept.push_back(c);
  const auto value = text::parse_decimal(text::trim_white_space(kept));
  if (!value || !std::isfinite(*value)) return std::nullopt;
  // A value without a fraction is returned as an integer, so "1250.00" gives 1250; the reader of
  // number rows has to accept both kinds.
  if (std::trunc(*value) == *value) return bounded_integer(*value);
  return Json(*value);
}

namespace {

// The row as its value holds it; `cells` keeps the cells the row points into.
MerchantRow row_of(const Json& row, std::vector<MerchantRowCell>& cells) {
  // The result holds views of the texts in `row` and of the `cells` vector. It is usable only
  // while both live, and only until the same vector is handed in again, as that clears it.
  MerchantRow out;
  cells.clear();
  // An element that is not an object becomes a row without id or cells, not an error.
  if (!row.is_object()) return out;
  if (auto id = row.find("id"); id != row.end() && id->is_string()) out.id = id->get_ref<const std::string&>();
  if (auto found = row.find("cells"); found != row.end() && found->is_object()) {
    for (auto cell = found->begin(); cell != found->end(); ++cell) {
      std::optional<std::string_view> text;
      if (cell->is_string()) text = cell->get_ref<const std::string&>();
      // A cell that is not a string is kept without text, so it reads as absent.
      cells.push_back({cell.key(), text});
    }
  }
  out.cells = cells;
  return out;
}

}  // namespace

Merchant merchant_from_row(const Json& row, const MerchantColumns& columns) {
  std::vector<MerchantRowCell> cells;
  // The cells are held in a local vector because the mapped merchant copies what it needs before
  // this returns.
  return merchant_from_row(row_of(row, cells), columns);
}

Merchant merchant_from_row(const MerchantRow& row, const MerchantColumns& columns) {
  SM server;
  for (std::size_t i = 0; i < kTextRows.size(); ++i) {
    // An absent cell does not overwrite, which makes two rows with one key work as a fallback: the
    // `submission_url` cell replaces the `application_url` one only when it has text.
    if (auto text = columns.cell_text(row, i)) server.*(kTextRows[i].member) = std::move(*text);
  }
  for (std::size_t i = 0; i < kNumberRows.size(); ++i) {
    const auto text = columns.cell_text(row, kTextRows.size() + i);
    if (!text) continue;
    const auto number = merchant_number(*text);
    // Text that is no number leaves the member unset, and the rest of the row is still read.
    if (!number) continue;
    const NumberRow& r = kNumberRows[i];
    // `merchant_number` may give either kind for either member. A whole member takes an integer as
    // it is and a fraction through the saturating cast; a number member takes both as a double, so
    // "10%" is stored as 10.0.
    if (r.whole) {
      server.*(r.whole) = number->is_number_integer() ? number->get<int64_t>()
                                                      : records::saturating_i64(number->get<double>());
    } else {
      server.*(r.number) = number->get<double>();
    }
  }
  if (auto tags = columns.cell_text(row, kTagsIndex)) {
    std::vector<std::string> list;
    std::string_view rest = *tags;
    while (true) {
      const std::size_t comma = rest.find(',');
      // After the last comma `comma` is `npos`, and the piece is then the whole rest. Empty pieces
      // are dropped: "vip, , renewal," gives "vip" and "renewal".
      const std::string_view piece = text::trim_white_space(rest.substr(0, comma));
      if (!piece.empty()) list.emplace_back(piece);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    server.tags = std::move(list);
  }
  Merchant merchant = merchant_record(server);
  // Set after the mapping, because `merchant_record` fills the id from the numeric `id` member,
  // which no cell provides.
  merchant.id = std::string(row.id);
  return merchant;
}

// The number in front is the owner's fixed place, not a position in the list: with only the second
// owner named, the result is one entry numbered 2. The entries are filled by position, so the
// values must keep the order of the fields of `MerchantOwner`.
std::vector<MerchantOwner> merchant_owners(const SM& s) {
  std::vector<MerchantOwner> owners;
  // The name decides whether there is an owner at all; an e-mail or phone without one is not
  // listed.
  if (!is_blank(s.owner_1_name))
    owners.push_back({1, text_of(s.owner_1_name), text_of(s.owner_1_email), text_of(s.owner_1_phone),
                      text_of(s.owner_1_mobile), text_of(s.owner_1_dob), text_of(s.owner_1_ssn),
                      text_of(s.owner_1_address), s.owner_1_credit_score, s.owner_1_ownership_pct});
  if (!is_blank(s.owner_2_name))
    owners.push_back({2, text_of(s.owner_2_name), text_of(s.owner_2_email), text_of(s.owner_2_phone),
                      text_of(s.owner_2_mobile), text_of(s.owner_2_dob), text_of(s.owner_2_ssn),
                      text_of(s.owner_2_address), s.owner_2_credit_score, s.owner_2_ownership_pct});
  return owners;
}

Merchant merchant_record(const SM& s) {
  Merchant m;
  m.id = decimal_text(s.id).value_or(std::string());
  // The name to show is the display name, or the legal name if that is blank. The two are also
  // kept apart below, so the interface can tell which one is filled in.
  m.name = !is_blank(s.display_name) ? *s.display_name : !is_blank(s.name) ? *s.name : std::string();
  m.legalName = text_of(s.name);
  m.displayName = text_of(s.display_name);
  m.merchantType = text_of(s.type);
  m.classification = text_of(s.classification);
  m.industry = text_of(s.industry);
  m.industryCode = text_of(s.industry_code);
  m.businessType = text_of(s.business_type);
  m.email = text_of(s.email);
  m.phone = text_of(s.phone);
  m.website = text_of(s.website);
  m.primaryLanguage = text_of(s.primary_language);
  m.primaryContact = text_of(s.primary_contact_name);
  // Only the lines that are filled are joined, so "12 Main St" and "Suite 4" give "12 Main St,
  // Suite 4", and a missing second line leaves no trailing comma.
  std::vector<std::string> lines;
  if (!is_blank(s.address_line1)) lines.push_back(*s.address_line1);
  if (!is_blank(s.address_line2)) lines.push_back(*s.address_line2);
  m.address = fmt::format("{}", fmt::join(lines, ", "));
  m.addressLine1 = text_of(s.address_line1);
  m.addressLine2 = text_of(s.address_line2);
  m.city = text_of(s.city);
  m.state = text_of(s.state);
  m.zip = text_of(s.postal_code);
  m.country = text_of(s.country);
  m.ein = text_of(s.ein);
  m.ssn = text_of(s.ssn);
  m.dateOfBirth = text_of(s.date_of_birth);
  m.businessStartDate = text_of(s.business_start_date);
  m.dateOfIncorporation = text_of(s.date_of_incorporation);
  m.stateOfIncorporation = text_of(s.state_of_incorporation);
  m.isHomebased = s.is_homebased.value_or(false);
  // The primary score is used only when there is no general one; a score of 0 is a value and is
  // kept.
  m.creditScore = s.credit_score ? s.credit_score : s.credit_score_primary;
  m.ficoScore = s.fico_score;
  m.riskScore = s.risk_score;
  m.owners = merchant_owners(s);
  m.previousFinancing = text_of(s.previous_financing);
  m.amountOfFundings = text_of(s.amount_of_fundings);
  m.numPriorFundings = s.num_prior_fundings;
  m.fundingUse = text_of(s.funding_use);
  m.loanUse = text_of(s.loan_use);
  m.lenderName = text_of(s.lender_name);
  m.loanRequestedAmount = s.loan_requested_amount;
  m.employees = text_of(s.num_w2_employees);
  m.kycStatus = text_of(s.kyc_status);
  // The two KYC dates stay absent when blank, unlike the plain texts around them, which become
  // empty strings.
  if (!is_blank(s.kyc_verified_at)) m.kycVerifiedAt = s.kyc_verified_at;
  if (!is_blank(s.kyc_expires_at)) m.kycExpiresAt = s.kyc_expires_at;
  m.kycNotes = text_of(s.kyc_notes);
  m.commissionRate = s.commission_rate;
  // Without a value a merchant counts as active. The column tables have no row for this flag, so a
  // merchant read from the page takes this default.
  m.isActive = s.is_active.value_or(true);
  m.sourceType = text_of(s.source_type);
  m.sourceLeadId = decimal_text(s.source_lead_id);
  m.sourceCampaign = text_of(s.source_campaign);
  m.sourceReferrer = text_of(s.source_referrer);
  m.submissionUrl = text_of(s.submission_url);
  m.submissionFolderUrl = text_of(s.submission_folder_url);
  m.notes = text_of(s.notes);
  m.tags = s.tags.value_or(std::vector<std::string>{});
  m.groupId = decimal_text(s.group_id);
  // Fills two fields: the returned label and, through the second argument, `assigneeId`.
  if (s.assignments) m.assignee = merchant_assignee(*s.assignments, m.assigneeId);
  m.created = text_of(s.created_at);
  m.updated = text_of(s.updated_at);
  return m;
}

namespace {

// The table rows a search reads; each key has only this one row, so its cell alone decides it.
constexpr std::size_t kDisplayNameRow = 0;
constexpr std::size_t kLegalNameRow = 1;
// These four are positions in `kTextRows`, counted from 0. Adding or moving a row in front of them
// means changing them too, or the search would look in other columns.
constexpr std::size_t kEmailRow = 6;
constexpr std::size_t kPhoneRow = 7;
// A page of merchants never holds more than this, and never none.
constexpr uint32_t kMerchantPageCap = 1000;

// `needle` has to be in lower case already, since only the text is lowered here.
bool holds(const std::optional<std::string>& text, const std::string& needle) {
  return text && text::lower_case(*text).find(needle) != std::string::npos;
}

// The same test as on the mapped merchant's name, legal name, e-mail and phone, without mapping the
// row: a search over a large page then maps only the rows it shows.
bool row_matches(const MerchantRow& row, const MerchantColumns& columns, const std::string& needle) {
  auto name = columns.cell_text(row, kDisplayNameRow);
  const auto legal = columns.cell_text(row, kLegalNameRow);
  // The mapped merchant shows the legal name when it has no display name, and the same
  // substitution keeps this test in line with it.
  if (!name) name = legal;
  return holds(name, needle) || holds(legal, needle) || holds(columns.cell_text(row, kEmailRow), needle) ||
         holds(columns.cell_text(row, kPhoneRow), needle);
}

// The rows handed to it one at a time, kept when they match the search, counted, and mapped when they
// fall on the page asked for.
class PageCut {
 public:
  // Keeps a reference to `columns`, which therefore has to outlive the cut.
  PageCut(const MerchantColumns& columns, uint32_t page, const std::optional<std::string>& search,
          std::optional<uint32_t> page_size)
      : columns_(columns) {
    // Without a size the page holds 1000 rows; a size of 0 is raised to 1 and 5000 is lowered to
    // 1000.
    const uint64_t size = std::clamp(page_size.value_or(kMerchantPageCap), uint32_t{1}, kMerchantPageCap);
    // Pages count from 1, and 0 reads as the first. Page 3 of size 50 covers matches 100 up to,
    // not including, 150. The arithmetic is in 64 bits because a large page number times the size
    // would not fit in 32.
    start_ = size * (page == 0 ? 0 : page - 1);
    end_ = start_ + size;
    // A blank search is no search, so every row is kept.
    if (search && !text::trim_white_space(*search).empty())
      needle_ = text::lower_case(text::trim_white_space(*search));
  }

  void take(const MerchantRow& row) {
    // Tested before counting, so that the total and the page positions are those of the matching
    // rows and not of all rows.
    if (needle_ && !row_matches(row, columns_, *needle_)) return;
    // `total` still holds the number of matches before this row, which is its position from 0; it
    // must be raised only afterwards.
    if (out_.total >= start_ && out_.total < end_) out_.merchants.push_back(merchant_from_row(row, columns_));
    ++out_.total;
  }

  // Moves the result out, so it is called once, after the last row.
  MerchantPage done() && {
    // With an end of 150, a total of 150 has no next page and 151 has one. This is why the rows
    // after the page are still counted.
    out_.hasNext = end_ < out_.total;
    return std::move(out_);
  }

 private:
  const MerchantColumns& columns_;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  std::optional<std::string> needle_;
  MerchantPage out_;
};

void take_value_rows(const Json& rows, PageCut& cut) {
  if (!rows.is_array()) return;
  // One vector serves all rows. `take` has finished with a row before the next one clears it.
  std::vector<MerchantRowCell> cells;
  for (const auto& row : rows) cut.take(row_of(row, cells));
}

// One row read from the text, and the texts it points into that are not in the text as they stand:
// those that held an escape, kept apart because the reader's scratch buffers are reused (a deque
// never moves its elements).
struct ReadRow {
  // The id is a copy of its own, while the cells are views into either the received text or
  // `unescaped`.
  std::string id;
  std::vector<MerchantRowCell> cells;
  std::deque<std::string> unescaped;
  std::string key_scratch;
  std::string text_scratch;

  std::string_view keep(std::string_view text, const std::string& scratch) {
    // A view that does not start at the scratch buffer lies in the received text and can be used
    // as it stands. One that does would change with the next read into that buffer, so it is
    // copied.
    if (text.data() != scratch.data()) return text;
    return unescaped.emplace_back(text);
  }
};

// A row's `cells`: each member in the order it came, one that is not a string without text; any other
// value than an object has none. A repeated `cells` member: the last one stands.
bool read_cells(json::TextReader& reader, ReadRow& row) {
  row.cells.clear();
  if (reader.peek() != json::Kind::Object) return reader.skip_value();
  if (!reader.begin_object()) return false;
  bool first = true, more = false;
  std::string_view key, text;
  // The loop ends both at the closing brace and on a failure, so the return below asks the reader
  // which of the two it was.
  while (reader.next_key(first, more, key, row.key_scratch) && more) {
    // Secured before the value is read. Keys and values also have separate scratch buffers, so
    // reading one does not overwrite the other.
    const std::string_view column = row.keep(key, row.key_scratch);
    if (reader.peek() != json::Kind::String) {
      // Recorded rather than skipped, so that it still overrides an earlier cell of the same
      // column, which the search from the back then sees as absent.
      row.cells.push_back({column, std::nullopt});
      if (!reader.skip_value()) return false;
      continue;
    }
    if (!reader.read_string_view(text, row.text_scratch)) return false;
    row.cells.push_back({column, row.keep(text, row.text_scratch)});
  }
  return !reader.failed();
}

// One element of the rows, as its value reads: one that is not an object has neither id nor cells, an
// id that is not a string is none, and of a repeated `id` or `cells` member the last one stands.
bool read_row(json::TextReader& reader, ReadRow& row) {
  row.id.clear();
  row.cells.clear();
  // Drops the copies the previous row's cells pointed to, so views of a row last only until the
  // next one is read.
  row.unescaped.clear();
  if (reader.peek() != json::Kind::Object) return reader.skip_value();
  if (!reader.begin_object()) return false;
  bool first = true, more = false;
  std::string_view key, text;
  while (reader.next_key(first, more, key, row.key_scratch) && more) {
    if (key == "id") {
      // Emptied before the type is known: if a second `id` is not a string, the first must not
      // remain.
      row.id.clear();
      if (reader.peek() != json::Kind::String) {
        if (!reader.skip_value()) return false;
        continue;
      }
      if (!reader.read_string_view(text, row.text_scratch)) return false;
      // Copied, so the scratch buffer is free for the cells that follow.
      row.id.assign(text);
    } else if (key == "cells") {
      if (!read_cells(reader, row)) return false;
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  return !reader.failed();
}

// The rows of the received text of `data`; anything other than an array has none. False only where
// the reader fails, which a checked text never makes it do.
bool take_text_rows(std::string_view text, PageCut& cut) {
  json::TextReader reader(text);
  const json::Kind kind = reader.peek();
  // An error is told apart from a value that is not an array: the first makes the caller read the
  // value instead, the second is simply a page without rows.
  if (kind == json::Kind::Error) return false;
  if (kind != json::Kind::Array) return true;
  if (!reader.begin_array()) return false;
  // Shared by all rows, so its buffers are reused instead of being allocated for each one.
  ReadRow row;
  bool first = true, more = false;
  while (reader.next_element(first, more) && more) {
    if (!read_row(reader, row)) return false;
    // The row passed here is made of views into `row`. `take` copies what it keeps, so the next
    // turn may overwrite it.
    cut.take(MerchantRow{row.id, row.cells});
  }
  return !reader.failed();
}

}  // namespace

// Works on an answer that is already a value. If it is no object or has no `data`, the page is
// empty, with a total of 0 and no next page.
MerchantPage merchant_page(const Json& answer, const MerchantColumns& columns, uint32_t page,
                           const std::optional<std::string>& search, std::optional<uint32_t> page_size) {
  PageCut cut(columns, page, search, page_size);
  if (answer.is_object()) {
    if (auto data = answer.find("data"); data != answer.end()) take_value_rows(*data, cut);
  }
  return std::move(cut).done();
}

MerchantPage merchant_page(json::Document answer, const MerchantColumns& columns, uint32_t page,
                           const std::optional<std::string>& search, std::optional<uint32_t> page_size) {
  PageCut cut(columns, page, search, page_size);
  // An answer without `data` gives an empty page, as in the overload above.
  if (!answer.narrow_to_member("data")) return std::move(cut).done();
  // The direct route builds no value for the rows. It is taken only if the text is at hand and was
  // read to its end.
  if (const auto text = answer.text_read(); text && take_text_rows(*text, cut)) return std::move(cut).done();
  // A new cut, because the first may already have taken rows before the reader failed; going on
  // with it would count those twice.
  PageCut from_value(columns, page, search, page_size);
  take_value_rows(answer.to_json(), from_value);
  return std::move(from_value).done();
}

std::optional<std::string> merchant_column_for_source(const std::vector<records::DefinitionColumn>& columns,
                                                      std::string_view source) {
  // If several columns have the source, the first in the page's order is the one written to.
  for (const auto& column : columns)
    if (column.source == source) return column.id;
  return std::nullopt;
}

// Gives all the cells or an error, never a part: the first field that cannot be stored ends the
// call. Fields that are not an object give no cells.
Result<Json> merchant_cells_from_fields(const std::vector<records::DefinitionColumn>& columns, const Json& fields) {
  Json cells = Json::object();
  if (!fields.is_object()) return cells;
  for (const auto& [key, value] : fields.items()) {
    const auto source = source_for_key(key);
    // The field name is unknown to the tables, whatever columns the page has. The check further
    // down covers a known field whose column is not on this page.
    if (!source)
      return fail(fmt::format("This workspace's Merchants page has no column for “{}”, so that edit has nowhere to "
                              "be stored. Add the column on the Merchants page, then save again.",
                              key));
    const auto column = merchant_column_for_source(columns, *source);
    if (!column)
      return fail(fmt::format("The “{}” column has been removed from this workspace's Merchants page, so that "
                              "edit has nowhere to be stored.",
                              key));
    if (value.is_string()) {
      cells[*column] = value;
    } else if (value.is_null()) {
      // Cells hold text, so a null is written as an empty one, which reads back as an absent
      // field.
      cells[*column] = "";
    } else {
      // Anything else is stored as its JSON text, so the number 12.5 becomes "12.5", which
      // `merchant_number` can read again.
      cells[*column] = json::write(value);
    }
  }
  return cells;
}

}  // namespace vantrel::features::merchants
