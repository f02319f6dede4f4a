/*
 * Translates between the page's JSON, with snake_case keys and amounts in major units, and the
 * ledger's, with camelCase keys and whole cents under keys ending in `Minor`. ledger_request makes
 * the round trip: it converts the body, sends it, takes the answer's data and converts that back.
 * ledger_list_text does the return half on text, through PageShapeWriter, to spare long lists from
 * becoming values. The value and text conversions apply the same rules, so a change to one belongs
 * in the other too. Apart from that, strip_sensitive_keys removes members whose names mark them as
 * credentials or account numbers.
 */
#include "features/servicing/ledger.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"

namespace vantrel::features::servicing {

namespace {

// The page keys whose numbers are sent as cents, matched whole. An amount key missing from this
// list would go out in major units and without the `Minor` suffix. The way back doesn't use the
// list: there the suffix decides.
constexpr std::array<std::string_view, 24> kAmountKeys = {
    "expected_amount",     "actual_amount",          "funded_amount",
    "total_payback",       "payment_amount",         "origination_fee",
    "other_fees",          "penalty_amount",         "requested_amount",
    "recommended_amount",  "amount",                 "eligible_loan_amount",
    "guaranty_fee",        "closing_costs",          "working_capital_amount",
    "debt_refinance_amount", "annual_revenue",       "existing_non_re_debt",
    "existing_re_debt",    "personal_revolving_balance", "personal_revolving_limit",
    "approved_amount",     "counter_amount",         "monthly_payment",
};

// Free texts a person types: a day written in one of them is what they typed, not a due date.
constexpr std::array<std::string_view, 3> kFreeTextKeys = {"reason", "code", "notes"};

// Looked for anywhere in a key that has been lowercased, so entries must be lower case:
// `plaid_account` also covers `plaid_account_id`.
constexpr std::array<std::string_view, 9> kSensitiveParts = {
    "access_token",  "payment_instrument", "finix_identity", "finix_destination", "finix_merchant",
    "plaid_item",    "plaid_account",      "processor_token", "token_hash",
};

// Null when no alias names the key; with duplicates the first one wins.
const KeyAlias* alias_by_page(KeyAliases aliases, std::string_view key) {
  for (const auto& a : aliases) {
    if (a.page == key) return &a;
  }
  return nullptr;
}

const KeyAlias* alias_by_ledger(KeyAliases aliases, std::string_view key) {
  for (const auto& a : aliases) {
    if (a.ledger == key) return &a;
  }
  return nullptr;
}


// "YYYY-MM-DD" naming a day that exists.
bool is_calendar_day(std::string_view s) {
  // The length is checked first, which makes the fixed indexes below valid.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!text::is_ascii_digit(s[i])) return false;
  }
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  const int day = (s[8] - '0') * 10 + (s[9] - '0');
  // The month must be in range before it is used as an index into kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000-02-29 exists, 1900-02-29 does not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// 2^63 as a double: the first value that no longer fits a signed 64-bit integer.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Takes numbers only: the text "12.50" is an error that names the key.
Result<int64_t> cents_of(const Json& value, std::string_view key) {
  if (!value.is_number()) return fail(std::string(key) + " must be an amount");
  const double major = value.get<double>();
  // Rounded, not cut off, because the product can fall just short: 19.99 * 100 is
  // 1998.9999999999998, which a plain cast would make 1998.
  const double cents = std::round(major * 100.0);
  // Checked before the cast, since casting a double outside the int64 range is undefined. The
  // bounds differ because -2^63 fits an int64 and 2^63 does not.
  if (!std::isfinite(cents) || cents >= kTwoTo63 || cents < -kTwoTo63) {
    return fail(std::string(key) + " is not an amount this ledger can record");
  }
  return static_cast<int64_t>(cents);
}

bool ends_with_minor(std::string_view key) { return key.size() >= 5 && key.ends_with("Minor"); }

}  // namespace

bool is_ledger_amount_key(std::string_view key) {
  return std::find(kAmountKeys.begin(), kAmountKeys.end(), key) != kAmountKeys.end();
}

namespace {

// Each ASCII capital gets its own underscore, except at the start: `scheduleId` gives
// `schedule_id`, but `rowID` gives `row_i_d`. Other bytes, UTF-8 included, pass unchanged.
void append_snake_case_key(std::string& out, std::string_view key) {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c >= 'A' && c <= 'Z') {
      if (i != 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string snake_case_key(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  append_snake_case_key(out, key);
  return out;
}

// `row_id` gives `rowId`. A run of underscores counts as one, and a leading one capitalises the
// first letter: `_id` gives `Id`. The way back is not exact for digits: `line_2` gives `line2`,
// which snake_case_key leaves as it is.
std::string camel_case_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  std::size_t i = 0;
  while (i < key.size()) {
    if (key[i] != '_') {
      out += key[i++];
      continue;
    }
    while (i < key.size() && key[i] == '_') ++i;
    // Underscores at the end have no letter to raise and are dropped.
    if (i == key.size()) break;
    const auto step = text::decode_utf8(key, i);
    const auto next = key.substr(i, step.length);
    if (step.length == 1 && next[0] >= 'a' && next[0] <= 'z') {
      out += static_cast<char>(next[0] - 'a' + 'A');
    } else if (step.valid && step.length > 1) {
      // Letters outside ASCII need full Unicode rules, where one letter may become two, as ß
      // becomes SS. The root locale keeps the result the same whatever language the machine is set
      // to.
      icu::UnicodeString::fromUTF8(icu::StringPiece(next.data(), static_cast<int32_t>(next.size())))
          .toUpper(icu::Locale::getRoot())
          .toUTF8String(out);
    } else {
      // Digits, capitals and bytes that are not valid UTF-8 are copied as they are.
      out += next;
    }
    i += step.length;
  }
  return out;
}

// "2024-05-01" gives "2024-05-01T00:00:00Z"; "2024-02-30" and blank text give nothing.
std::optional<std::string> calendar_date_timestamp(std::string_view text) {
  const auto trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  if (is_calendar_day(trimmed)) return std::string(trimmed) + "T00:00:00Z";
  // Text with a capital T is taken for a full timestamp and returned trimmed, with no further
  // check.
  if (trimmed.find('T') != std::string_view::npos) return std::string(trimmed);
  return std::nullopt;
}

Result<Json> to_ledger_shape(const Json& form, KeyAliases aliases) {
  // Anything but an object has no keys to rename and is returned unchanged.
  if (!form.is_object()) return form;
  Json out = Json::object();
  for (const auto& [key, value] : form.items()) {
    // A null field is left out of the request, so a form can't clear a value by sending null
    // through here.
    if (value.is_null()) continue;
    // Aliases come first, so an aliased key keeps its value as it is, even if it is also an amount
    // key or holds a day.
    if (const auto* alias = alias_by_page(aliases, key)) {
      out[std::string(alias->ledger)] = value;
    } else if (is_ledger_amount_key(key)) {
      auto cents = cents_of(value, key);
      if (!cents) return std::unexpected(std::move(cents.error()));
      // `funded_amount` 1250.5 becomes `fundedAmountMinor` 125050.
      out[camel_case_key(key) + "Minor"] = *cents;
    } else {
      const bool free_text = std::find(kFreeTextKeys.begin(), kFreeTextKeys.end(), key) != kFreeTextKeys.end();
      // `due_date` "2024-05-01" becomes `dueDate` "2024-05-01T00:00:00Z", while the same text
      // under `notes` stays as typed.
      if (!free_text && value.is_string() && is_calendar_day(value.get_ref<const std::string&>())) {
        out[camel_case_key(key)] = value.get_ref<const std::string&>() + "T00:00:00Z";
      } else {
        // Only the top level is converted: a nested object or list is copied with its own keys and
        // amounts untouched.
        out[camel_case_key(key)] = value;
      }
    }
  }
  return out;
}

// Works in place and at every depth, unlike to_ledger_shape.
void page_shape_from_api(Json& value, KeyAliases aliases) {
  if (value.is_array()) {
    for (auto& element : value) page_shape_from_api(element, aliases);
    return;
  }
  if (!value.is_object()) return;
  auto& members = value.get_ref<Json::object_t&>();
  Json::object_t shaped;
  // Members are visited in ascending key order; a later one landing on the same page key replaces the
  // earlier one.
  while (!members.empty()) {
    // Taking the node out of the map lets the value be moved instead of copied, and keeps the key
    // alive for the rest of the step.
    auto node = members.extract(members.begin());
    Json& member = node.mapped();
    page_shape_from_api(member, aliases);
    const std::string& key = node.key();
    // An alias wins over the `Minor` rule, so an aliased amount stays in cents.
    if (const auto* alias = alias_by_ledger(aliases, key)) {
      shaped.insert_or_assign(std::string(alias->page), std::move(member));
    } else if (ends_with_minor(key) && member.is_number_integer() &&
               (!member.is_number_unsigned() || member.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))) {
      const double major = static_cast<double>(member.get<int64_t>()) / 100.0;
      // The five characters of `Minor` are cut before renaming: `fundedAmountMinor` 125050 becomes
      // `funded_amount` 1250.5.
      shaped.insert_or_assign(snake_case_key(std::string_view(key).substr(0, key.size() - 5)), Json(major));
    } else {
      // A `Minor` member that isn't a whole number in range lands here and keeps its suffix: a
      // null `fundedAmountMinor` becomes a null `funded_amount_minor`.
      shaped.insert_or_assign(snake_case_key(key), std::move(member));
    }
  }
  members = std::move(shaped);
}

namespace {

// page_shape_from_api over text. An object's members come in ascending order of their ledger keys, as
// the value's would; each is written under its page key into the buffers of its depth, then they are
// put in order of their page keys, the later of two landing on the same page key winning. The buffers
// of each depth are kept from one object to the next, so a long list of rows allocates next to nothing.
class PageShapeWriter {
 public:
  // Holds views only: the text and the aliases must outlive the writer.
  PageShapeWriter(std::string_view text, KeyAliases aliases)
      : text_(text), reader_(text), aliases_(aliases) {}

  // Lets ledger_list_text step through the outer list itself. The writer reads from the same
  // position, so the reader must stand at a value when value() is called.
  json::TextReader& reader() { return reader_; }

  // The value the reader stands at, converted, appended to `out`.
  void value(std::string& out, std::size_t depth) {
    switch (reader_.peek()) {
      case json::Kind::Array: {
        reader_.begin_array();
        out.push_back('[');
        bool first = true, more = false;
        for (bool wrote = false; reader_.next_element(first, more) && more; wrote = true) {
          if (wrote) out.push_back(',');
          // One level deeper, because an enclosing object may be halfway through filling the
          // buffers of its own depth.
          value(out, depth + 1);
        }
        out.push_back(']');
        return;
      }
      case json::Kind::Object:
        object(out, depth);
        return;
      default:
        copy_value(out);
    }
  }

 private:
  // Offsets instead of views, since `keys` and `values` may move in memory as they grow.
  struct Member {
    std::size_t key_at, key_size, value_at, value_size;
  };
  // The working buffers of one object. Objects at the same depth follow one another, so they can
  // share them.
  struct Level {
    std::string keys;
    std::string values;
    std::vector<Member> members;
    // Handed to next_key; each depth has its own, so reading a nested object's keys doesn't
    // disturb the outer one's.
    std::string scratch;

    std::string_view key(const Member& m) const {
      return std::string_view(keys).substr(m.key_at, m.key_size);
    }
  };

  // A scalar is already in its written form.
  void copy_value(std::string& out) {
    const std::size_t start = reader_.offset();
    reader_.skip_value();
    out.append(text_, start, reader_.offset() - start);
  }

  void object(std::string& out, std::size_t depth) {
    // A deque keeps each level where it is while deeper ones are added.
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    Level& level = levels_[depth];
    // Clearing drops what the previous object at this depth left behind.
    level.keys.clear();
    level.values.clear();
    level.members.clear();
    reader_.begin_object();
    bool first = true, more = false;
    std::string_view key;
    while (reader_.next_key(first, more, key, level.scratch) && more) {
      // The sizes stay zero until the key and value have been written, and are measured below.
      Member m{level.keys.size(), 0, level.values.size(), 0};
      if (const auto* alias = alias_by_ledger(aliases_, key)) {
        level.keys += alias->page;
        value(level.values, depth + 1);
      } else if (ends_with_minor(key) && reader_.peek() == json::Kind::Number) {
        // Reading the number moves the reader on, so its start is kept in case the number has to
        // be copied as written.
        const std::size_t start = reader_.offset();
        json::Number n;
        reader_.read_number(n);
        // The same range test as in page_shape_from_api; a fraction or a number above INT64_MAX
        // keeps its key's suffix and its digits.
        if (n.type == json::Number::Type::Signed ||
            (n.type == json::Number::Type::Unsigned && n.u <= static_cast<uint64_t>(INT64_MAX))) {
          append_snake_case_key(level.keys, key.substr(0, key.size() - 5));
          const int64_t cents = n.type == json::Number::Type::Signed ? n.i : static_cast<int64_t>(n.u);
          json::append_float(level.values, static_cast<double>(cents) / 100.0);
        } else {
          append_snake_case_key(level.keys, key);
          level.values.append(text_, start, reader_.offset() - start);
        }
      } else {
        append_snake_case_key(level.keys, key);
        value(level.values, depth + 1);
      }
      m.key_size = level.keys.size() - m.key_at;
      m.value_size = level.values.size() - m.value_at;
      level.members.push_back(m);
    }
    // Insertion sort: stable, allocates nothing, and renaming mostly keeps the ledger keys' order.
    auto& members = level.members;
    for (std::size_t i = 1; i < members.size(); ++i) {
      const Member m = members[i];
      std::size_t j = i;
      // The strict comparison leaves equal keys in their order of arrival, which the choice of the
      // last one below depends on.
      for (; j > 0 && level.key(m) < level.key(members[j - 1]); --j) members[j] = members[j - 1];
      members[j] = m;
    }
    out.push_back('{');
    bool wrote = false;
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Equal keys are now neighbours and only the last is written. `fooBar` and `foo_bar` both
      // become `foo_bar`; B sorts before the underscore, so the value of `foo_bar` wins.
      if (i + 1 < members.size() && level.key(members[i + 1]) == level.key(members[i])) continue;
      if (wrote) out.push_back(',');
      wrote = true;
      json::append_string(out, level.key(members[i]));
      out.push_back(':');
      out.append(level.values, members[i].value_at, members[i].value_size);
    }
    out.push_back('}');
  }

  std::string_view text_;
  json::TextReader reader_;
  KeyAliases aliases_;
  std::deque<Level> levels_;
};

}  // namespace

std::string page_shape_text(std::string_view written, KeyAliases aliases) {
  PageShapeWriter writer(written, aliases);
  std::string out;
  // An eighth more than the input leaves room for the underscores that renaming adds.
  out.reserve(written.size() + written.size() / 8);
  writer.value(out, 0);
  return out;
}

// With ListItems::whole the entire answer is converted, whatever its kind. Otherwise the result is
// always a list: an answer that isn't one gives "[]".
Result<std::string> ledger_list_text(shell::App& app, const Route& route, KeyAliases aliases,
                                     ListItems items) {
  api::PassedOn answer = api::relay_data(app, api::Method::get, route);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::string written = answer->write();
  if (items == ListItems::whole) return page_shape_text(written, aliases);
  // object_items of the converted list: the conversion keeps each element's kind, so the objects are
  // picked before it.
  PageShapeWriter writer(written, aliases);
  json::TextReader& reader = writer.reader();
  std::string out = "[";
  if (reader.peek() == json::Kind::Array && reader.begin_array()) {
    out.reserve(written.size() + written.size() / 8);
    bool first = true, more = false;
    while (reader.next_element(first, more) && more) {
      // Stepped over in the text, so a skipped element costs no conversion.
      if (reader.peek() != json::Kind::Object) {
        reader.skip_value();
        continue;
      }
      // More than the opening bracket means an object was already written. Counting output instead
      // of elements keeps skipped ones from leaving stray commas: [1,{"aB":2}] gives [{"a_b":2}].
      if (out.size() > 1) out.push_back(',');
      writer.value(out, 1);
    }
  }
  out.push_back(']');
  return out;
}

// The same aliases serve both directions, page to ledger for the body and ledger to page for the
// answer.
Result<Json> ledger_request(shell::App& app, api::Method method, const Route& route, std::optional<Json> body,
                            KeyAliases aliases) {
  if (body) {
    auto converted = to_ledger_shape(*body, aliases);
    // A body that can't be converted is returned as an error before any request is made.
    if (!converted) return converted;
    body = std::move(*converted);
  }
  auto answer = api::relay(app, method, route, std::move(body));
  if (!answer) return answer;
  Json data = api::take_data(std::move(*answer));
  page_shape_from_api(data, aliases);
  return data;
}

Result<Json> delinquency_request(shell::App& app, std::string_view delinquency_id, std::string_view action,
                                 Json body) {
  // `action` becomes part of the route template itself, while the id fills the placeholder after
  // passing route_id; callers should pass a fixed word such as "resolve".
  return ledger_request(app, api::Method::post,
                        make_route("v1/servicing/delinquencies/{}/" + std::string(action),
                                   {route_id("delinquency", delinquency_id)}),
                        std::move(body));
}

// Judges by the name alone, without regard to ASCII case; the value is never looked at.
bool is_sensitive_key(std::string_view key) {
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  for (auto part : kSensitiveParts) {
    if (has(part)) return true;
  }
  // Only a whole or final `token` counts here: `refresh_token` matches, `token_count` does not.
  if (lower == "token" || lower.ends_with("_token")) return true;
  // Both words must appear, in any order and place: `accountNumber` and `routing_number` match,
  // `account_name` does not.
  return (has("account") && has("number")) || (has("routing") && has("number"));
}

void strip_sensitive_keys(Json& value) {
  if (value.is_array()) {
    for (auto& element : value) strip_sensitive_keys(element);
    return;
  }
  if (!value.is_object()) return;
  auto& members = value.get_ref<Json::object_t&>();
  // Erased with everything below them, before the walk goes down into the members that remain.
  std::erase_if(members, [](const auto& member) { return is_sensitive_key(member.first); });
  for (auto& [key, member] : members) strip_sensitive_keys(member);
}

}  // namespace vantrel::features::servicing
