/*
 * Turns one JSON element into an accounting exception row. Most fields are looked up leniently: an
 * absent key or a value of the wrong type becomes an empty text or zero instead of an error, while
 * the subject and `since` are carried over as raw JSON.
 */
#include "records/accounting.hpp"

#include <fmt/format.h>

#include "core/json/values.hpp"

namespace vantrel::records {
namespace {

using json::member;

std::optional<int64_t> signed_integer(const Json& v) {
  // Unsigned values are tested first because they also count as integers and would otherwise skip
  // the range check; one above INT64_MAX gives none, as do fractions and texts.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

}  // namespace

std::string format_minor_units(int64_t minor) {
  // Negating INT64_MIN in signed arithmetic overflows; the unsigned magnitude does not.
  const uint64_t magnitude =
      minor < 0 ? uint64_t{0} - static_cast<uint64_t>(minor) : static_cast<uint64_t>(minor);
  // The remainder is padded to two digits, so -5 gives "-0.05" and 12345 gives "123.45".
  return fmt::format("{}{}.{:02}", minor < 0 ? "-" : "", magnitude / 100, magnitude % 100);
}

std::string str_field_or_empty(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

int64_t int_field_or_zero(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v ? signed_integer(*v).value_or(0) : 0;
}

AccountingExceptionRow accounting_exception_row(const Json& element) {
  const std::string kind = str_field_or_empty(element, "kind");
  const std::string subject_kind = str_field_or_empty(element, "subjectKind");
  const Json* subject_id = member(element, "subjectId");
  const Json* since = member(element, "since");
  const Json subject = subject_id ? *subject_id : Json();
  const auto subject_number = signed_integer(subject);

  AccountingExceptionRow row;
  // Subject kind "deal" with id 7 ends the row id in "deal-7"; a subject id that is not an integer
  // leaves it ending in a hyphen.
  row.id = fmt::format("{}-{}-{}", kind, subject_kind, subject_number ? std::to_string(*subject_number) : "");
  row.exception_type = kind;
  row.severity = str_field_or_empty(element, "severity");
  row.since = since ? *since : Json();
  row.amount = format_minor_units(int_field_or_zero(element, "amountMinor"));
  row.reference = str_field_or_empty(element, "reference");
  if (subject_kind == "deal") row.accounting_deal_id = subject;
  return row;
}

}  // namespace vantrel::records

VANTREL_RECORD_INSTANTIATE(vantrel::records::AccountingExceptionRow)
