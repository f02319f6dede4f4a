/*
 * Picks the rows of one deal out of servicing lists and turns a ledger payment into the row the
 * deal screens show. The payment conversion goes through small readers that treat a missing member
 * and one of the wrong type alike, so odd input leaves a field empty instead of failing. Filtering
 * happens either in the request, through schedule_query, or on the answer, through
 * rows_with_row_id. The latter exists for values and for documents, and the two must keep the same
 * rows. Nothing is stored between calls.
 */
#include "features/servicing/deal_reads.hpp"

#include "api/relay.hpp"
#include "core/ids.hpp"
#include "core/json/reader.hpp"
#include "core/json/values.hpp"
#include "core/text.hpp"

namespace vantrel::features::servicing {

namespace {

using json::member;

// A number written with a fraction, even 5.0, is not an integer here and reads as missing, as does
// a number in quotes.
std::optional<int64_t> integer_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  // Above INT64_MAX the conversion below would wrap: 2^63 would come out negative.
  if (value->is_number_unsigned() && value->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value->get<int64_t>();
}

// Text holding something other than white space, taken as it is.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  // " " reads as missing, while " ACH " is returned with its spaces.
  if (text::trim_white_space(text).empty()) return std::nullopt;
  return text;
}

// Cents to major units, 12550 giving 125.5. Zero and negative amounts read as missing, so the row
// shows no amount instead of 0.
std::optional<double> positive_major(const Json& object, std::string_view key) {
  const auto cents = integer_member(object, key);
  if (!cents) return std::nullopt;
  const double major = static_cast<double>(*cents) / 100.0;
  if (!(major > 0)) return std::nullopt;
  return major;
}

}  // namespace

// The id is read first because the label may fall back on it.
DealPayment deal_payment_from_api(const Json& payment) {
  DealPayment row;
  if (!payment.is_object()) {
    row.label = "Payment";
    row.status = "scheduled";
    return row;
  }
  if (const auto id = integer_member(payment, "id")) row.id = std::to_string(*id);
  const auto number = integer_member(payment, "paymentNumber");
  // The first usable source names the payment: number 3 gives "Payment 3"; number 0 with reference
  // "A-7" gives "A-7"; with neither, id 42 gives "#42".
  if (number && *number > 0) {
    row.label = "Payment " + std::to_string(*number);
  } else if (auto reference = text_member(payment, "referenceNumber")) {
    row.label = std::move(*reference);
  } else if (!row.id.empty()) {
    row.label = "#" + row.id;
  } else {
    row.label = "Payment";
  }
  if (const auto schedule = integer_member(payment, "scheduleId")) row.scheduleId = std::to_string(*schedule);
  row.status = text_member(payment, "status").value_or("scheduled");
  row.expectedAmount = positive_major(payment, "expectedAmountMinor");
  row.actualAmount = positive_major(payment, "actualAmountMinor");
  row.penaltyAmount = positive_major(payment, "penaltyAmountMinor");
  row.balanceAfter = positive_major(payment, "balanceAfterMinor");
  const auto variance = integer_member(payment, "varianceMinor");
  // Unlike the other amounts, a variance may be zero or negative: -500 gives -5.0. It is set only
  // when an actual amount was recorded, and a recorded 0 counts, although actualAmount itself then
  // stays empty.
  if (variance && integer_member(payment, "actualAmountMinor")) row.variance = static_cast<double>(*variance) / 100.0;
  row.method = text_member(payment, "method");
  row.dueDate = text_member(payment, "dueDate");
  row.failedAt = text_member(payment, "failedAt");
  row.failureReason = text_member(payment, "failureReason");
  row.clearedAt = text_member(payment, "settledAt");
  // The processing time stands in only when the settlement time is missing or blank.
  if (!row.clearedAt) row.clearedAt = text_member(payment, "processedAt");
  return row;
}

Route schedule_query(Route list_route, std::string_view deal_id) {
  // Digits too large for an int64 don't parse, so such an id is sent as `dealRowId`.
  if (const auto facility = text::parse_signed_decimal(deal_id)) return std::move(list_route.query("facilityId", *facility));
  return std::move(list_route.query("dealRowId", deal_id));
}

Json object_items(Json value) {
  Json out = Json::array();
  if (!value.is_array()) return out;
  for (auto& element : value) {
    // Elements are moved out of the list, which is this function's own copy: [1,{"a":2},null]
    // gives [{"a":2}].
    if (element.is_object()) out.push_back(std::move(element));
  }
  return out;
}

Json rows_with_row_id(Json list, std::string_view row_id) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (auto& element : list) {
    if (!element.is_object()) continue;
    const Json* id = member(element, "rowId");
    // A `rowId` held as a number never matches, even when its digits are the same as the text.
    if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == row_id) {
      out.push_back(std::move(element));
    }
  }
  return out;
}

Json rows_with_row_id(const json::Document& list, std::string_view row_id) {
  Json out = Json::array();
  // Written, the text holds each object's members once, the last of a repeated key, as the value
  // would: the `rowId` looked at is the one the value would hold.
  const std::string written = list.write();
  // The reader and the row slices below point into `written`, which therefore has to outlive them.
  json::TextReader reader(written);
  if (reader.peek() != json::Kind::Array || !reader.begin_array()) return out;
  bool first = true, more = false;
  std::string_view key, text;
  std::string key_scratch, text_scratch;
  while (reader.next_element(first, more) && more) {
    if (reader.peek() != json::Kind::Object) {
      reader.skip_value();
      continue;
    }
    // Taken before the object is opened, so that the slice parsed below includes its opening
    // brace.
    const size_t start = reader.offset();
    bool kept = false;
    reader.begin_object();
    bool first_member = true, more_members = false;
    while (reader.next_key(first_member, more_members, key, key_scratch) && more_members) {
      // A `rowId` that is not a string falls to the other branch and leaves the row out, as the
      // overload for values does.
      if (key == "rowId" && reader.peek() == json::Kind::String) {
        reader.read_string_view(text, text_scratch);
        kept = text == row_id;
      } else {
        // Each member's value has to be consumed, wanted or not, or the next key would be looked
        // for in the middle of it.
        reader.skip_value();
      }
    }
    if (kept) {
      // The reader now stands just past the object. In [{"rowId":"a"},{"rowId":"b"}], asked for
      // "b", the row starts at 15 and ends at 28, so 13 characters are parsed.
      auto row = json::parse(std::string_view(written).substr(start, reader.offset() - start));
      if (row) out.push_back(std::move(*row));
    }
  }
  return out;
}

// The answer is not put through page_shape_from_api: amounts stay in cents under the ledger's own
// keys.
Result<Json> list_payment_schedules(shell::App& app, std::string_view deal_id) {
  return api::relay_data(app, api::Method::get, schedule_query(route("v1/payment-schedules"), deal_id));
}

}  // namespace vantrel::features::servicing
