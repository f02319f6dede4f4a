/*
 * Reads loosely typed offers into two views, comparison rows and `DealOffer` records. Both go
 * through the same field readers and the same lender label, so a missing or mistyped member is
 * left out or replaced by a default instead of failing the offer. The label helpers choose the
 * best text an offer has, and the list reader applies the record view to each element of an
 * answer.
 */
#include "features/deal_desk/offer_views.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "core/json/values.hpp"
#include "core/text.hpp"
#include "features/deal_desk/json_helpers.hpp"
#include "features/deals/deals.hpp"

namespace vantrel::features::deal_desk {

namespace {

// A JSON integer above zero (in the signed 64-bit range); none for a float, zero, a negative or another type.
std::optional<int64_t> positive_integer(const Json& offer, std::string_view key) {
  const auto it = offer.find(std::string(key));
  if (it == offer.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned values are checked against the signed maximum before the cast, as 9223372036854775808
  // would otherwise turn negative.
  if (it->is_number_unsigned()) {
    const auto n = it->get<uint64_t>();
    if (n == 0 || n > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  const auto n = it->get<int64_t>();
  if (n <= 0) return std::nullopt;
  return n;
}

// Uses the offer's number, then its row id, then a fixed word. Number "A-7" with version "3" gives
// "A-7 · v3"; with version "1", or one that does not parse, it gives "A-7". Without a number, row
// id "12" gives "#12".
std::string offer_label(const Json& offer) {
  const auto number = nonempty_str_field(offer, "offer");
  if (number) {
    const auto version_text = nonempty_str_field(offer, "version");
    const auto version = version_text ? text::parse_signed_decimal(*version_text) : std::nullopt;
    if (version && *version >= 2) return fmt::format("{} \u00b7 v{}", *number, *version);
    return *number;
  }
  if (const auto row_id = nonempty_str_field(offer, "rowId")) return fmt::format("#{}", *row_id);
  return "Offer";
}

}  // namespace

// Takes the label part of the parsed link cell, so the rest of the cell does not reach the
// interface.
std::optional<std::string> offer_lender_label(const Json& offer) {
  const auto lender = nonempty_str_field(offer, "lender");
  if (!lender) return std::nullopt;
  const auto cell = deals::parse_ref_cell(*lender);
  const auto label = text::trim_white_space(cell.label);
  if (label.empty()) return std::nullopt;
  // Copied into an owning string because the trimmed view must not outlive the locals it was taken
  // from.
  return std::string(label);
}

std::optional<Json> offer_comparison_row(const Json& offer) {
  if (!offer.is_object()) return std::nullopt;
  Json row = Json::object();
  put_nonblank_str(row, "id", nonempty_str_field(offer, "rowId"));
  put_nonblank_str(row, "offer_number", nonempty_str_field(offer, "offer"));
  put_nonblank_str(row, "lender_name", offer_lender_label(offer));
  put_nonblank_str(row, "status", nonempty_str_field(offer, "status"));
  put_nonblank_str(row, "product_type", nonempty_str_field(offer, "productType"));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNumbers{{
      {"funded_amount", "fundedAmount"},
      {"factor_rate", "factorRate"},
      {"total_payback", "totalPayback"},
      {"net_funding", "netFunding"},
      {"comparison_score", "comparisonScore"},
  }};
  // A number that is missing or not finite leaves its key out, so it is not mistaken for 0.
  for (const auto& [name, key] : kNumbers)
    if (const auto n = json::json_finite_number(offer, key)) row[std::string(name)] = *n;
  // The type is checked before the value is read, so a text "true" or a 1 counts as false. Unlike
  // the other members, this one is in every row.
  const auto best = offer.find("isBestOffer");
  row["is_best_offer"] = best != offer.end() && best->is_boolean() && best->get<bool>();
  return row;
}

std::optional<records::DealOffer> read_deal_offer(const Json& offer) {
  if (!offer.is_object()) return std::nullopt;
  records::DealOffer out;
  // An offer without a row id is kept with an empty id, so a caller cannot count on the id being
  // filled or unique.
  out.id = nonempty_str_field(offer, "rowId").value_or("");
  out.label = offer_label(offer);
  // A missing status becomes "draft" here, while the comparison row leaves it out.
  out.status = nonempty_str_field(offer, "status").value_or("draft");
  out.productType = nonempty_str_field(offer, "productType");
  out.fundedAmount = json::json_finite_number(offer, "fundedAmount");
  out.totalPayback = json::json_finite_number(offer, "totalPayback");
  out.netFunding = json::json_finite_number(offer, "netFunding");
  out.factorRate = json::json_finite_number(offer, "factorRate");
  out.buyRate = json::json_finite_number(offer, "buyRate");
  out.apr = json::json_finite_number(offer, "apr");
  out.paymentAmount = json::json_finite_number(offer, "paymentAmount");
  // Must be a whole number above zero: 90 is kept, while 0 and 90.5 give none.
  out.termDays = positive_integer(offer, "termDays");
  // The one figure whose name changes on the way: it is read from `costOfCapital`.
  out.effectiveRate = json::json_finite_number(offer, "costOfCapital");
  out.lenderName = offer_lender_label(offer);
  return out;
}

std::vector<records::DealOffer> deal_offers_from_answer(const Json& answer) {
  std::vector<records::DealOffer> out;
  if (!answer.is_object()) return out;
  const auto offers = answer.find("offers");
  if (offers == answer.end() || !offers->is_array()) return out;
  // Elements that are not objects are skipped, so a position in the result may differ from the
  // position in the answer.
  for (const auto& element : *offers)
    if (auto offer = read_deal_offer(element)) out.push_back(std::move(*offer));
  return out;
}

}  // namespace vantrel::features::deal_desk
