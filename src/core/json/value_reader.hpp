#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/reader.hpp"

namespace vantrel::json {

// Members set aside while reading an object, in arrival order, repeats kept.
using Entries = std::vector<std::pair<std::string, Json>>;

// The pull interface of TextReader over a value already in memory. Failures carry no position;
// a record given as a too-long array fails with "invalid length" instead of "trailing characters".
class ValueReader {
 public:
  explicit ValueReader(const Json& root) : cur_(&root) {}
  explicit ValueReader(const Entries& entries) : root_entries_(&entries) {}
  // Reads a value the caller owns and reads once: strings and whole values are moved out of it
  // instead of copied (a command's arguments, where one text can be tens of megabytes).
  struct Consume {};
  ValueReader(Json& root, Consume) : cur_(&root), consume_(true) {}

  Kind peek();
  bool read_null();
  bool read_bool(bool& out);
  bool read_number(Number& out);
  bool read_string(std::string& out);
  bool read_string_view(std::string_view& out, std::string& scratch);
  bool begin_array();
  bool next_element(bool& first, bool& more);
  bool begin_object();
  bool next_key(bool& first, bool& more, std::string_view& key, std::string& scratch);
  bool skip_value() { return !failed_; }
  bool read_value(Json& out);
  bool finish() { return !failed_; }
  bool end_fixed_array();
  bool invalid_type(std::string_view expected);
  bool fail(std::string_view message);

  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    enum class Type { Array, Object, Entries } type;
    const Json* node = nullptr;
    size_t index = 0;
    Json::object_t::const_iterator it{}, end{};
    const Entries* entries = nullptr;
  };

  const Json* cur_ = nullptr;
  const Entries* root_entries_ = nullptr;
  std::vector<Frame> stack_;
  int depth_ = 0;
  bool consume_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace vantrel::json
