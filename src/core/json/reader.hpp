#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json/scan.hpp"
#include "core/result.hpp"

namespace vantrel::json {

// Nesting limit shared by every reader: 127 levels of arrays and objects are read, the 128th fails.
inline constexpr int kMaxDepth = 127;

enum class Kind { Null, Bool, Number, String, Array, Object, Error };

// A number as the text wrote it: a literal without fraction or exponent stays an integer (unsigned
// when non-negative, signed when negative) unless it does not fit 64 bits, then it is a float.
struct Number {
  enum class Type { Unsigned, Signed, Float } type = Type::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// The words used for a value that was found where something else was expected:
// "null", "boolean `true`", "integer `5`", "floating point `7.0`", "string \"x\"", "sequence", "map".
std::string found_number(const Number& n);
std::string found_string(std::string_view text);
std::string found_value(const Json& value);

// A strict pull reader over JSON text. Every failure is kept as one text ending in
// " at line {} column {}"; once failed, every further call fails at once.
// Where each array or object of a text already checked whole ends, known without reading it.
class ContainerEnds {
 public:
  // One past the closing bracket of the array or object whose opening bracket is at `open`.
  virtual const char* end_of(const char* open) const = 0;

 protected:
  ~ContainerEnds() = default;
};

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}
  // A reader over a text already checked whole, whose containers `checked` knows the ends of:
  // skip_value steps over an array or object in one look-up instead of reading it through, so a
  // reader that ignores most of a large answer costs little. `checked` must outlive it.
  TextReader(std::string_view text, const ContainerEnds& checked) : text_(text), checked_(&checked) {}

  // The kind of the next value, after white space; Kind::Error (with the failure kept) when the
  // text ends or holds something that cannot start a value. Asked before every value a record
  // reads, so it is written here, where the engine's readers can inline it.
  Kind peek() {
    if (failed_) return Kind::Error;
    skip_ws();
    if (pos_ < text_.size()) [[likely]] {
      switch (text_[pos_]) {
        case 'n':
          return Kind::Null;
        case 't':
        case 'f':
          return Kind::Bool;
        case '"':
          return Kind::String;
        case '[':
          return Kind::Array;
        case '{':
          return Kind::Object;
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
          return Kind::Number;
        default:
          break;
      }
    }
    return no_value();
  }

  bool read_null();
  bool read_bool(bool& out);
  bool read_number(Number& out);
  bool read_string(std::string& out);
  // Points `out` into the text when the string holds no escape, else into `scratch`.
  bool read_string_view(std::string_view& out, std::string& scratch);

  // Arrays: begin_array(), then next_element(first, more) before each element; the closing
  // bracket is consumed when `more` comes back false.
  bool begin_array();
  bool next_element(bool& first, bool& more);
  // Objects: begin_object(), then next_key(...) before each member; the colon is consumed too.
  bool begin_object();
  bool next_key(bool& first, bool& more, std::string_view& key, std::string& scratch);

  // Reads over one value, checking it is well-formed, without keeping it. Nesting here is not
  // limited and never recurses.
  bool skip_value();
  // Reads one value into memory; objects keep the last of a repeated key.
  bool read_value(Json& out);
  // After the top-level value: only white space may follow.
  bool finish();
  // After the last field of a record given as an array: the array must close here.
  bool end_fixed_array();

  // Reads the next value whatever it is and fails with "invalid type: {found}, expected {expected}".
  bool invalid_type(std::string_view expected);
  // Fails with `message` placed at the end of the value just read.
  bool fail(std::string_view message);

  // Where the reader stands in its text: at the start of the next value once peek() has looked at
  // it, just past a value once it is read or skipped. The two positions around a read value are the
  // value's own text.
  size_t offset() const { return pos_; }

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }
  int depth() const { return depth_; }

 private:
  bool fail_at(size_t offset, std::string_view message);
  bool fail_eof(std::string_view message);
  void skip_ws() {
    while (pos_ < text_.size() && scan::is_space(text_[pos_])) ++pos_;
  }
  // Keeps why no value starts where the reader stands: the text ended, or holds something else.
  Kind no_value();
  bool parse_string(std::string_view& out, std::string& scratch, bool allow_view);
  bool parse_literal(std::string_view rest);
  // A member's name and the colon after it; the reader stands at the name's opening quote.
  bool read_member_name(std::string_view& key, std::string& scratch);
  bool enter();

  std::string_view text_;
  const ContainerEnds* checked_ = nullptr;
  size_t pos_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  std::string error_;
};

// Reads a whole text into a value (command arguments, answers kept as plain JSON).
Result<Json> parse(std::string_view text);

}  // namespace vantrel::json
