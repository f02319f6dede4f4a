#pragma once

// A list or map field whose key is left out of the written record when it holds nothing. Reading
// is the container's own: an absent key takes the default, null and other kinds are refused.
//
//   struct Recipient { OmitEmpty<std::map<std::string, std::string>> values; };
//   VANTREL_RECORD(Recipient, "Recipient", field("values", &R::values).or_default())

#include <string>
#include <utility>

#include "records/engine.hpp"

namespace vantrel::records {

template <class C>
struct OmitEmpty : C {
  using C::C;
  OmitEmpty() = default;
  OmitEmpty(C c) : C(std::move(c)) {}  // NOLINT: stands for the container it wraps
};

template <class C>
std::string vantrel_expected(const OmitEmpty<C>*) {
  return expected_name<C>();
}
template <class Src, class C>
bool vantrel_read(Src& src, OmitEmpty<C>& out) {
  return read_into(src, static_cast<C&>(out));
}
template <class C>
void vantrel_write(std::string& out, const OmitEmpty<C>& v) {
  write_text(out, static_cast<const C&>(v));
}
template <class C>
Json vantrel_to_value(const OmitEmpty<C>& v) {
  return write_value(static_cast<const C&>(v));
}

// Chosen over the engine's field writers by overload ordering (found through the field's type).
template <class R, class C>
void write_field_text(std::string& out, const Field<R, OmitEmpty<C>>& f, const R& rec, bool& first) {
  const auto& v = rec.*(f.member);
  if (v.empty()) return;
  if (!first) out.push_back(',');
  first = false;
  json::append_string(out, f.key);
  out.push_back(':');
  write_text(out, v);
}

template <class R, class C>
void write_field_value(Json& out, const Field<R, OmitEmpty<C>>& f, const R& rec) {
  const auto& v = rec.*(f.member);
  if (!v.empty()) out[std::string(f.key)] = write_value(v);
}

}  // namespace vantrel::records
