/*
 * Walks a JSON value already in memory by pull calls: peek names the kind of the value at cur_,
 * the read calls take it, and the begin calls push a frame on stack_ that next_element or next_key
 * then steps through. When a container runs out, its frame is popped and cur_ goes back to the
 * container. The first failure sticks: its message is kept and later reads return false.
 */
#include "core/json/value_reader.hpp"

#include <fmt/format.h>

namespace vantrel::json {

Kind ValueReader::peek() {
  if (failed_) return Kind::Error;
  // Root entries have no Json node of their own, so a null cur_ with nothing open stands for that
  // outer object and must be answered before cur_ is dereferenced below.
  if (root_entries_ != nullptr && cur_ == nullptr && stack_.empty()) return Kind::Object;
  switch (cur_->type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return Kind::Null;
    case Json::value_t::boolean: return Kind::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return Kind::Number;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array:
    case Json::value_t::binary: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
  }
  return Kind::Null;
}

bool ValueReader::fail(std::string_view message) {
  if (failed_) return false;
  failed_ = true;
  error_ = std::string(message);
  return false;
}

bool ValueReader::invalid_type(std::string_view expected) {
  if (failed_) return false;
  if (cur_ == nullptr) return fail(fmt::format("invalid type: map, expected {}", expected));
  return fail(fmt::format("invalid type: {}, expected {}", found_value(*cur_), expected));
}

bool ValueReader::read_null() { return peek() == Kind::Null ? true : invalid_type("unit"); }

bool ValueReader::read_bool(bool& out) {
  if (peek() != Kind::Bool) return invalid_type("a boolean");
  out = cur_->get<bool>();
  return true;
}

bool ValueReader::read_number(Number& out) {
  if (peek() != Kind::Number) return invalid_type("f64");
  // Asked first because is_number_integer is true for unsigned values as well:
  // 18446744073709551615 read as int64_t would come out as -1.
  if (cur_->is_number_unsigned()) {
    out.type = Number::Type::Unsigned;
    out.u = cur_->get<uint64_t>();
  } else if (cur_->is_number_integer()) {
    const int64_t v = cur_->get<int64_t>();
    // Values built in code may hold a non-negative integer in the signed slot.
    if (v >= 0) {
      out.type = Number::Type::Unsigned;
      out.u = static_cast<uint64_t>(v);
    } else {
      out.type = Number::Type::Signed;
      out.i = v;
    }
  } else {
    out.type = Number::Type::Float;
    out.f = cur_->get<double>();
  }
  return true;
}

bool ValueReader::read_string(std::string& out) {
  if (peek() != Kind::String) return invalid_type("a string");
  if (consume_) {
    // Only a reader built over a value its caller handed over as mutable consumes.
    out = std::move(const_cast<Json*>(cur_)->get_ref<std::string&>());
  } else {
    out = cur_->get_ref<const std::string&>();
  }
  return true;
}

// The view points into the value itself and lasts while that string is neither changed nor
// destroyed; nothing is moved out, even when consume_ is set.
bool ValueReader::read_string_view(std::string_view& out, std::string&) {
  if (peek() != Kind::String) return invalid_type("a string");
  out = cur_->get_ref<const std::string&>();
  return true;
}

bool ValueReader::begin_array() {
  if (peek() != Kind::Array) return invalid_type("a sequence");
  if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
  stack_.push_back(Frame{Frame::Type::Array, cur_});
  return true;
}

// Returns false on failure alone; the end is told by `more`. Over [1,2] three calls set it to
// true, true, false, and the third also closes the array.
bool ValueReader::next_element(bool& first, bool& more) {
  if (failed_) return false;
  first = false;
  Frame& f = stack_.back();
  const auto& arr = f.node->get_ref<const Json::array_t&>();
  if (f.index < arr.size()) {
    cur_ = &arr[f.index++];
    more = true;
    return true;
  }
  // Taken before pop_back, which destroys the frame that f refers to.
  cur_ = f.node;
  stack_.pop_back();
  --depth_;
  more = false;
  return true;
}

// Closes an array once the caller has taken the elements it wants, in place of the next_element
// call that would find the end. With two of three elements taken it fails with length 3.
bool ValueReader::end_fixed_array() {
  if (failed_) return false;
  Frame& f = stack_.back();
  const auto& arr = f.node->get_ref<const Json::array_t&>();
  if (f.index < arr.size()) return fail(fmt::format("invalid length {}, expected fewer elements in array", arr.size()));
  cur_ = f.node;
  stack_.pop_back();
  --depth_;
  return true;
}

bool ValueReader::begin_object() {
  if (peek() != Kind::Object) return invalid_type("a map");
  if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
  // The frame's node stays null, so closing it puts cur_ back to null, the mark of the root
  // entries.
  if (cur_ == nullptr) {
    Frame f{Frame::Type::Entries};
    f.entries = root_entries_;
    stack_.push_back(f);
    return true;
  }
  Frame f{Frame::Type::Object, cur_};
  const auto& obj = cur_->get_ref<const Json::object_t&>();
  f.it = obj.begin();
  f.end = obj.end();
  stack_.push_back(f);
  return true;
}

// The frame has moved past the member when this returns, so a value the caller leaves unread is
// passed over by the next call.
bool ValueReader::next_key(bool& first, bool& more, std::string_view& key, std::string&) {
  if (failed_) return false;
  first = false;
  Frame& f = stack_.back();
  if (f.type == Frame::Type::Entries) {
    if (f.index < f.entries->size()) {
      const auto& entry = (*f.entries)[f.index++];
      key = entry.first;
      cur_ = &entry.second;
      more = true;
      return true;
    }
  } else if (f.it != f.end) {
    key = f.it->first;
    cur_ = &f.it->second;
    ++f.it;
    more = true;
    return true;
  }
  cur_ = f.node;
  stack_.pop_back();
  --depth_;
  more = false;
  return true;
}

bool ValueReader::read_value(Json& out) {
  if (failed_) return false;
  if (cur_ == nullptr) {
    out = Json::object();
    // A repeated key overwrites the earlier one: entries a=1, a=2 leave a=2.
    for (const auto& [k, v] : *root_entries_) out[k] = v;
    return true;
  }
  if (consume_) {
    out = std::move(*const_cast<Json*>(cur_));
  } else {
    out = *cur_;
  }
  return true;
}

}  // namespace vantrel::json
