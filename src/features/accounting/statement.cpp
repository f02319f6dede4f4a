#include "features/accounting/statement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <utility>
#include <vector>

#include "core/large_pages.hpp"
#include "core/money.hpp"
#include "core/text.hpp"
#include "core/text_numbers.hpp"
#include "features/accounting/values.hpp"

namespace vantrel::features::accounting {

namespace {

// --- Rows and cells ------------------------------------------------------------------------------

// Splits the text into rows of cells in one pass. A cell is a view into the text while its bytes stand
// together there; a dropped carriage return, a closing quote with text after it or a doubled quote
// breaks that, and only then is the cell copied. Views stay valid until the next call.
class RowReader {
 public:
  explicit RowReader(std::string_view text) : text_(text) {}

  bool next(std::vector<std::string_view>& cells) {
    cells.clear();
    used_ = 0;
    start_cell(pos_);
    bool quoted = false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (quoted) {
        if (c == '"') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            append(pos_ + 1, 1);
            pos_ += 2;
          } else {
            quoted = false;
            ++pos_;
          }
        } else if (!blank_) {
          // Once the cell holds something, everything up to the next quote goes in at once.
          take_run(std::min(text_.find('"', pos_), text_.size()));
        } else {
          take(pos_);
        }
        continue;
      }
      switch (c) {
        case ',':
          cells.push_back(finish_cell());
          start_cell(++pos_);
          break;
        case '\n':
          cells.push_back(finish_cell());
          ++pos_;
          return true;
        case '\r':
          ++pos_;
          break;
        case '"':
          if (blank_) {
            // Quotes open only at the start of a cell; white space before them is thrown away.
            quoted = true;
            start_cell(++pos_);
          } else {
            append(pos_++, 1);
          }
          break;
        default:
          if (blank_) {
            take(pos_);
          } else {
            std::size_t stop = pos_ + 1;
            while (stop < text_.size() && !ends_plain_run(text_[stop])) ++stop;
            take_run(stop);
          }
      }
    }
    if (!cell_empty() || !cells.empty()) {
      cells.push_back(finish_cell());
      return true;
    }
    return false;
  }

 private:
  void start_cell(std::size_t at) {
    begin_ = end_ = at;
    owned_cell_ = nullptr;
    blank_ = true;
  }

  bool cell_empty() const { return owned_cell_ ? owned_cell_->empty() : begin_ == end_; }

  std::string_view finish_cell() const {
    return owned_cell_ ? std::string_view(*owned_cell_) : text_.substr(begin_, end_ - begin_);
  }

  // Appends the character at `at` (its whole UTF-8 sequence while the cell is still blank, so white
  // space beyond ASCII is recognised) and moves past it.
  void take(std::size_t at) {
    const auto c = static_cast<unsigned char>(text_[at]);
    std::size_t length = 1;
    if (blank_) {
      if (c < 0x80) {
        blank_ = c == ' ' || c == '\t' || (c >= 0x0B && c <= 0x0D);
      } else {
        const text::Utf8Step step = text::decode_utf8(text_, at);
        length = step.length;
        blank_ = step.valid && text::is_white_space(step.value);
      }
    }
    append(at, length);
    pos_ = at + length;
  }

  static bool ends_plain_run(char c) { return c == ',' || c == '\n' || c == '\r' || c == '"'; }

  // Appends the characters from the reader's place up to `stop`, none of them a quote, and moves past
  // them; only for a cell that is no longer blank, where white space needs no look.
  void take_run(std::size_t stop) {
    append(pos_, stop - pos_);
    pos_ = stop;
  }

  void append(std::size_t at, std::size_t length) {
    if (c_is_quote(at)) blank_ = false;
    if (!owned_cell_ && at == end_) {
      end_ += length;
      return;
    }
    if (!owned_cell_) {
      owned_cell_ = acquire();
      owned_cell_->assign(text_.substr(begin_, end_ - begin_));
    }
    owned_cell_->append(text_.substr(at, length));
  }

  bool c_is_quote(std::size_t at) const { return text_[at] == '"'; }

  std::string* acquire() {
    if (used_ == pool_.size()) pool_.emplace_back();
    std::string* s = &pool_[used_++];
    s->clear();
    return s;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::string* owned_cell_ = nullptr;
  bool blank_ = true;
  // Copied cells of the current row; a deque, so the views of earlier cells stay put.
  std::deque<std::string> pool_;
  std::size_t used_ = 0;
};

bool row_is_blank(const std::vector<std::string_view>& cells) {
  for (const auto cell : cells)
    if (!text::trim_white_space(cell).empty()) return false;
  return true;
}

// --- Columns -------------------------------------------------------------------------------------

enum Column {
  posted_on,
  amount_minor,
  description,
  memo,
  external_id,
  account_name,
  account_last4,
  currency,
  kColumns
};

constexpr std::array<std::string_view, kColumns> kColumnKeys = {"postedOn",     "amountMinor", "description",
                                                                "memo",         "externalId",  "accountName",
                                                                "accountLast4", "currency"};

struct HeadingWord {
  std::string_view word;
  Column column;
};

constexpr HeadingWord kHeadingWords[] = {
    {"date", posted_on},
    {"posted", posted_on},
    {"posted on", posted_on},
    {"post date", posted_on},
    {"posting date", posted_on},
    {"transaction date", posted_on},
    {"amount", amount_minor},
    {"value", amount_minor},
    {"description", description},
    {"name", description},
    {"payee", description},
    {"details", description},
    {"narrative", description},
    {"memo", memo},
    {"note", memo},
    {"notes", memo},
    {"reference", memo},
    {"id", external_id},
    {"fitid", external_id},
    {"fit id", external_id},
    {"external id", external_id},
    {"transaction id", external_id},
    {"account", account_name},
    {"account name", account_name},
    {"last4", account_last4},
    {"account last4", account_last4},
    {"currency", currency},
    {"ccy", currency},
};

// Trimmed, ASCII capitals lowered, "_" and "-" as spaces, each run of white space one space.
std::string normalised_heading(std::string_view cell) {
  const std::string_view trimmed = text::trim_white_space(cell);
  std::string out;
  bool in_space = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const text::Utf8Step step = text::decode_utf8(trimmed, i);
    const bool space =
        step.valid && (step.value == '_' || step.value == '-' || text::is_white_space(step.value));
    if (space) {
      if (!in_space) out += ' ';
    } else if (step.value >= 'A' && step.value <= 'Z' && step.valid) {
      out += static_cast<char>(step.value - 'A' + 'a');
    } else {
      out.append(trimmed.substr(i, step.length));
    }
    in_space = space;
    i += step.length;
  }
  return out;
}

using ColumnMap = std::array<std::optional<std::size_t>, kColumns>;

ColumnMap columns_of(const std::vector<std::string>& headings, const Json& mapping) {
  ColumnMap map;
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const std::string word = normalised_heading(headings[i]);
    for (const auto& h : kHeadingWords)
      if (h.word == word && !map[h.column]) map[h.column] = i;
  }
  if (!mapping.is_object()) return map;
  // Members in ascending order of key, which is the object's own order.
  for (const auto& [key, value] : mapping.items()) {
    const auto* k = std::ranges::find(kColumnKeys, std::string_view(key));
    if (k == kColumnKeys.end() || !value.is_string()) continue;
    const std::string_view wanted = text::trim_white_space(value.get_ref<const std::string&>());
    for (std::size_t i = 0; i < headings.size(); ++i) {
      if (text::iequals(text::trim_white_space(headings[i]), wanted)) {
        map[static_cast<std::size_t>(k - kColumnKeys.begin())] = i;
        break;
      }
    }
  }
  return map;
}

// --- Dates ---------------------------------------------------------------------------------------

struct DateRead {
  enum class Kind { none, iso, numbers } kind = Kind::none;
  std::string iso;
  uint32_t first = 0, second = 0, year = 0;  // the three numbers of a slash or dot date
};

uint32_t digits_value(std::string_view digits) {
  uint32_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint32_t>(c - '0');
  return v;
}

bool is_real_date(uint32_t year, uint32_t month, uint32_t day) {
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1u : 0u);
}

std::optional<uint32_t> date_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : part) {
    if (!text::is_ascii_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

DateRead read_date(std::string_view text) {
  DateRead d;
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    const std::string_view iso = text.substr(0, 10);
    for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
      if (!text::is_ascii_digit(iso[i])) return d;
    if (!is_real_date(digits_value(iso.substr(0, 4)), digits_value(iso.substr(5, 2)),
                      digits_value(iso.substr(8, 2))))
      return d;
    d.kind = DateRead::Kind::iso;
    d.iso = iso;
    return d;
  }
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '/' && text[i] != '.') continue;
    if (count == 3) return d;
    parts[count++] = text.substr(from, i - from);
    from = i + 1;
  }
  if (count != 3 || parts[2].size() != 4) return d;
  const auto a = date_number(parts[0]), b = date_number(parts[1]), y = date_number(parts[2]);
  if (!a || !b || !y) return d;
  d.kind = DateRead::Kind::numbers;
  d.first = *a;
  d.second = *b;
  d.year = *y;
  return d;
}

// The slash or dot date in the file's order; none when it does not fit it or does not exist.
std::optional<std::string> resolve(const DateRead& d, bool day_first) {
  const uint32_t month = day_first ? d.second : d.first;
  const uint32_t day = day_first ? d.first : d.second;
  if (!is_real_date(d.year, month, day)) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", d.year, month, day);
}

std::string no_date(std::size_t line) {
  return fmt::format("Line {} has no date this app can read — 2026-08-15 or 08/15/2026.", line);
}

// --- Amounts -------------------------------------------------------------------------------------

Result<int64_t> read_amount(std::string_view cell, std::size_t line) {
  std::string text;
  text.reserve(cell.size());
  for (char c : cell)
    if (c != '$' && c != ',' && c != ' ') text += c;
  bool negative = false;
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')') {
    text = text.substr(1, text.size() - 2);
    negative = true;
  }
  if (text.ends_with('-')) {
    text.pop_back();
    negative = true;
  }
  const Json value(std::move(text));
  auto cents = parse_amount_minor(&value, "Line");
  // The label is only read in a refusal, so the line's own label is made only then.
  if (!cents) return parse_amount_minor(&value, fmt::format("Line {}", line));
  if (negative && *cents > 0) *cents = -*cents;
  if (*cents == 0) return fail(fmt::format("Line {} has no amount on it, so it is not a transaction.", line));
  return cents;
}

// --- Lines ---------------------------------------------------------------------------------------

struct Defaults {
  std::string account_name, account_last4, currency;
};

Defaults defaults_of(const Json& defaults) {
  const auto text = [&](std::string_view key) {
    const Json* v = member(defaults, key);
    return v && v->is_string() ? std::string(text::trim_white_space(v->get_ref<const std::string&>()))
                               : std::string();
  };
  return {text("accountName"), text("accountLast4"), text("currency")};
}

// The last four digits of the text, or nothing when it holds fewer.
void assign_last_four_digits(std::string& out, std::string_view text) {
  out.clear();
  std::size_t kept = 0;
  char last[4];
  for (char c : text) {
    if (!text::is_ascii_digit(c)) continue;
    last[kept % 4] = c;
    ++kept;
  }
  if (kept < 4) return;
  for (std::size_t i = kept - 4; i < kept; ++i) out.push_back(last[i % 4]);
}

}  // namespace

Result<std::string> read_statement_csv(std::string_view text, bool has_heading, const Json& mapping,
                                       const Json& defaults) {
  if (!has_heading)
    return fail(
        "This app reads a statement by its column headings, so the file's first row has to be the headings.");
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  RowReader rows(text);
  std::vector<std::string_view> cells;
  bool found = false;
  while ((found = rows.next(cells)) && row_is_blank(cells)) {
  }
  if (!found) return fail("There are no rows in that file.");
  const std::vector<std::string> headings(cells.begin(), cells.end());
  const ColumnMap columns = columns_of(headings, mapping);
  if (!columns[posted_on])
    return fail(
        "This app could not find the date column — name it Date, or export the statement with its dates as "
        "2026-08-15.");
  if (!columns[amount_minor])
    return fail(
        "This app could not find the amount column — one column per line, named Amount, signed so a debit is "
        "negative.");
  const Defaults fallback = defaults_of(defaults.is_object() ? defaults : Json());

  const auto cell_text = [&](Column column) -> std::string_view {
    const auto at = columns[column];
    return at && *at < cells.size() ? text::trim_white_space(cells[*at]) : std::string_view();
  };
  const auto assign_with_default = [&](std::string& out, Column column, const std::string& otherwise) {
    const std::string_view own = cell_text(column);
    out.assign(own.empty() ? std::string_view(otherwise) : own);
  };
  const RowReader after_headings = rows;

  // The first pass reads only the dates: a slash or dot date's order is the whole file's, and an
  // earlier line may only turn out not to fit once a later one shows it. Every row's date counts, even
  // after a refused line.
  bool day_first = false;
  std::size_t lines = 0;
  while (rows.next(cells)) {
    if (row_is_blank(cells)) continue;
    ++lines;
    const DateRead date = read_date(cell_text(posted_on));
    if (date.kind == DateRead::Kind::numbers && date.first >= 13) day_first = true;
  }
  if (lines == 0) return fail("There are no transactions in that file.");

  // The second pass writes each line into the body as it is read; the first line that cannot be read
  // is the answer, its date checked before its amount.
  rows = after_headings;
  std::string body = R"({"transactions":[)";
  body.reserve(2 * text.size() + lines * 192);
  prefer_large_pages(body);
  // Lines without the bank's own id get one made of their date, amount and description, numbered
  // within the file, so importing the same file again gives the same ids.
  // The made ids' bases are about as long as a line's date, amount and description.
  TextNumbers bases(lines, lines * 64);
  std::vector<int64_t> seen;
  seen.reserve(lines);
  StatementLine r;
  std::string base;
  std::size_t line = 1;
  while (rows.next(cells)) {
    if (row_is_blank(cells)) continue;
    ++line;
    DateRead date = read_date(cell_text(posted_on));
    if (date.kind == DateRead::Kind::none) return fail(no_date(line));
    if (date.kind == DateRead::Kind::numbers) {
      auto resolved = resolve(date, day_first);
      if (!resolved) return fail(no_date(line));
      r.postedOn = std::move(*resolved);
    } else {
      r.postedOn = std::move(date.iso);
    }
    auto cents = read_amount(cell_text(amount_minor), line);
    if (!cents) return std::unexpected(std::move(cents.error()));
    r.amountMinor = *cents;
    r.description.assign(cell_text(description));
    r.memo.assign(cell_text(memo));
    assign_with_default(r.accountName, account_name, fallback.account_name);
    assign_with_default(base, account_last4, fallback.account_last4);
    assign_last_four_digits(r.accountLast4, base);
    assign_with_default(base, currency, fallback.currency);
    for (char& c : base)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (base.empty()) {
      r.currency.reset();
    } else {
      r.currency = base;
    }
    r.externalId.assign(cell_text(external_id));
    if (r.externalId.empty()) {
      base.clear();
      fmt::format_to(std::back_inserter(base), "{}:{}:{}", r.postedOn, r.amountMinor, r.description);
      const uint32_t at = bases.number(base);
      if (at == seen.size()) seen.push_back(0);
      const int64_t n = ++seen[at];
      fmt::format_to(std::back_inserter(r.externalId), "csv:{}:{}", base, n);
    }
    if (line > 2) body += ',';
    records::write_text(body, r);
  }
  body += "]}";
  return body;
}

}  // namespace vantrel::features::accounting

VANTREL_RECORD_INSTANTIATE(vantrel::features::accounting::StatementLine)
