#include "core/json/document.hpp"

#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/write.hpp"

namespace vantrel::json {

namespace dom = simdjson::dom;

namespace {

// The scanner refuses nesting past this depth itself, so a deep text fails early and the strict
// reader, run only then, words the failure. It takes kMaxDepth levels and refuses one more.
constexpr size_t kScannerDepth = kMaxDepth;
// A reader that grew for a large answer gives its buffers back afterwards rather than keeping them
// for the life of its thread.
constexpr size_t kKeptCapacity = size_t{64} << 20;

dom::parser& thread_parser() {
  thread_local dom::parser parser;
  return parser;
}

// The tape of the last document this thread let go, kept for the next one: a relay reads answer
// after answer, and memory touched once is cheaper than memory the system must map afresh. Tapes of
// texts past kKeptCapacity are not kept.
dom::document& spare_tape() {
  thread_local dom::document spare;
  return spare;
}

// Fills `doc` from `text`, or reports that the scanner could not take it (the caller then reads it
// with the strict reader, which either refuses it in its own words or reads what the scanner does
// not take, such as integers wider than 64 bits).
bool scan(dom::document& doc, dom::element& root, const char* text, size_t size, bool padded) {
  dom::parser& parser = thread_parser();
  if (parser.capacity() < size || parser.max_depth() != kScannerDepth) {
    if (parser.allocate(std::max(size, size_t{4096}), kScannerDepth) != simdjson::SUCCESS) return false;
  }
  dom::document& spare = spare_tape();
  if (spare.capacity() >= size && doc.capacity() < size) {
    doc = std::move(spare);
    // A moved-from document still claims its old capacity.
    spare = dom::document();
  }
  auto result = parser.parse_into_document(doc, text, size, !padded);
  const bool ok = result.error() == simdjson::SUCCESS;
  if (ok) root = result.value_unsafe();
  if (parser.capacity() > kKeptCapacity) parser = dom::parser();
  return ok;
}

struct Member {
  std::string_view key;
  dom::element value;
  size_t arrival;
};

// `members` is one stack shared by every object of the walk: an object sorts its own range at the
// top of it, and the objects nested in it push and pop above that range.
void write_element(std::string& out, dom::element e, std::vector<Member>& members) {
  switch (e.type()) {
    case dom::element_type::NULL_VALUE:
      out.append("null");
      return;
    case dom::element_type::BOOL:
      out.append(bool(e.get_bool().value_unsafe()) ? "true" : "false");
      return;
    case dom::element_type::INT64: {
      const int64_t v = e.get_int64().value_unsafe();
      if (v >= 0) {
        append_uint(out, static_cast<uint64_t>(v));
      } else {
        append_int(out, v);
      }
      return;
    }
    case dom::element_type::UINT64:
      append_uint(out, e.get_uint64().value_unsafe());
      return;
    case dom::element_type::DOUBLE:
      append_float(out, e.get_double().value_unsafe());
      return;
    case dom::element_type::STRING:
      append_string(out, e.get_string().value_unsafe());
      return;
    case dom::element_type::ARRAY: {
      out.push_back('[');
      bool first = true;
      for (dom::element x : dom::array(e)) {
        if (!first) out.push_back(',');
        first = false;
        write_element(out, x, members);
      }
      out.push_back(']');
      return;
    }
    case dom::element_type::OBJECT: {
      const size_t base = members.size();
      size_t arrival = 0;
      for (dom::key_value_pair m : dom::object(e)) members.push_back(Member{m.key, m.value, arrival++});
      const size_t end = members.size();
      const auto by_key = [](const Member& a, const Member& b) {
        return a.key != b.key ? a.key < b.key : a.arrival < b.arrival;
      };
      if (!std::is_sorted(members.begin() + base, members.end(), by_key)) {
        std::sort(members.begin() + base, members.end(), by_key);
      }
      out.push_back('{');
      bool first = true;
      for (size_t i = base; i < end; ++i) {
        // Of a repeated key only the last one counts, as when it is read into a value.
        if (i + 1 < end && members[i + 1].key == members[i].key) continue;
        const Member m = members[i];
        if (!first) out.push_back(',');
        first = false;
        append_string(out, m.key);
        out.push_back(':');
        write_element(out, m.value, members);
      }
      members.resize(base);
      out.push_back('}');
      return;
    }
  }
}

Json to_value(dom::element e) {
  switch (e.type()) {
    case dom::element_type::NULL_VALUE:
      return Json(nullptr);
    case dom::element_type::BOOL:
      return Json(bool(e.get_bool().value_unsafe()));
    case dom::element_type::INT64: {
      // The strict reader keeps a non-negative integer as unsigned.
      const int64_t v = e.get_int64().value_unsafe();
      return v >= 0 ? Json(static_cast<uint64_t>(v)) : Json(v);
    }
    case dom::element_type::UINT64:
      return Json(e.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
      return Json(e.get_double().value_unsafe());
    case dom::element_type::STRING:
      return Json(std::string(e.get_string().value_unsafe()));
    case dom::element_type::ARRAY: {
      Json out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      for (dom::element x : dom::array(e)) items.push_back(to_value(x));
      return out;
    }
    case dom::element_type::OBJECT: {
      Json out = Json::object();
      auto& members = out.get_ref<Json::object_t&>();
      for (dom::key_value_pair m : dom::object(e))
        members.insert_or_assign(std::string(m.key), to_value(m.value));
      return out;
    }
  }
  return Json(nullptr);
}

}  // namespace

struct Document::Tape {
  ~Tape() {
    dom::document& spare = spare_tape();
    if (doc.capacity() <= kKeptCapacity && doc.capacity() > spare.capacity()) spare = std::move(doc);
  }

  dom::document doc;
  dom::element root;
  // The value itself when it did not come through the scanner.
  std::optional<Json> held;
  size_t text_size = 0;
};

Document::Document() = default;
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

namespace {

Result<Document> read_strictly(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return fail(std::move(value.error().message));
  return Document::from_json(std::move(*value));
}

}  // namespace

Result<Document> Document::parse(std::string_view text) {
  Document out;
  out.tape_ = std::make_unique<Tape>();
  out.tape_->text_size = text.size();
  if (!scan(out.tape_->doc, out.tape_->root, text.data(), text.size(), false)) return read_strictly(text);
  return out;
}

Result<Document> Document::parse(const std::string& text) {
  Document out;
  out.tape_ = std::make_unique<Tape>();
  out.tape_->text_size = text.size();
  const bool padded = text.capacity() - text.size() >= simdjson::SIMDJSON_PADDING;
  if (!scan(out.tape_->doc, out.tape_->root, text.data(), text.size(), padded)) return read_strictly(text);
  return out;
}

Document Document::from_json(Json value) {
  Document out;
  out.tape_ = std::make_unique<Tape>();
  out.tape_->held = std::move(value);
  return out;
}

bool Document::is_object() const {
  if (!tape_) return false;
  if (tape_->held) return tape_->held->is_object();
  return tape_->root.type() == dom::element_type::OBJECT;
}

bool Document::is_null() const {
  if (!tape_) return true;
  if (tape_->held) return tape_->held->is_null();
  return tape_->root.type() == dom::element_type::NULL_VALUE;
}

bool Document::narrow_to_member(std::string_view key) {
  if (!is_object()) return false;
  if (tape_->held) {
    auto& members = tape_->held->get_ref<Json::object_t&>();
    const auto it = members.find(key);
    if (it == members.end()) return false;
    Json value = std::move(it->second);
    tape_->held = std::move(value);
    return true;
  }
  std::optional<dom::element> found;
  for (dom::key_value_pair m : dom::object(tape_->root)) {
    if (m.key == key) found = m.value;
  }
  if (!found) return false;
  tape_->root = *found;
  return true;
}

void Document::append_to(std::string& out) const {
  if (!tape_) {
    out.append("null");
    return;
  }
  if (tape_->held) {
    append(out, *tape_->held);
    return;
  }
  // The written text is about as long as the text read; one reservation instead of many doublings.
  out.reserve(out.size() + tape_->text_size + 16);
  std::vector<Member> members;
  write_element(out, tape_->root, members);
}

std::string Document::write() const {
  std::string out;
  append_to(out);
  return out;
}

Json Document::to_json() const {
  if (!tape_) return Json(nullptr);
  if (tape_->held) return *tape_->held;
  return to_value(tape_->root);
}

void vantrel_write(std::string& out, const Document& value) {
  value.append_to(out);
}
Json vantrel_to_value(const Document& value) {
  return value.to_json();
}
std::string vantrel_expected(const Document*) {
  return "any value";
}

}  // namespace vantrel::json
