#pragma once

// The record engine: a record is declared once, a line per field, and gets four directions —
// read from text (with positions), read from a held value, write to text in declaration order,
// write to a value. No record is parsed or written by hand anywhere else.
//
//   struct ErrorBody { std::optional<std::string> message; std::optional<std::string> reference_code; };
//   VANTREL_RECORD(ErrorBody, "ErrorBody",
//                  field("message", &R::message),
//                  field("reference_code", &R::reference_code));
//
// Field rules: a plain member is required, a std::optional member is optional (absent or null
// read as none). `.or_default()` / `.or_default(v)` give a default for an absent key (null still
// fails unless the member is optional), `.lenient()` reads numbers leniently, `.omit_none()`
// leaves the key out when the optional holds none, `.alias("k")` accepts a second spelling,
// `.flatten()` passes the keys the record does not name to a nested record or a map.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/json/reader.hpp"
#include "core/json/value_reader.hpp"
#include "core/json/write.hpp"
#include "core/result.hpp"
#include "records/lenient.hpp"

namespace vantrel::records {

// An unsigned count: the same as uint64_t, but named "usize" in error texts.
struct Usize {
  uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(uint64_t v) : value(v) {}  // NOLINT: reads like the number it holds
  constexpr operator uint64_t() const { return value; }
  friend constexpr bool operator==(Usize, Usize) = default;
};

enum class Presence { Required, Default, Optional, Lenient, Flatten };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T>
struct is_map<std::map<std::string, T>> : std::true_type {};

template <class R, class T>
struct Field {
  using record_type = R;
  using value_type = T;
  std::string_view key;
  std::string_view alias_key;
  T R::*member;
  Presence presence;
  bool omit = false;
  std::optional<T> default_value;

  Field or_default() const {
    Field f = *this;
    f.presence = Presence::Default;
    return f;
  }
  template <class U>
  Field or_default(U&& v) const {
    Field f = *this;
    f.presence = Presence::Default;
    f.default_value = T(std::forward<U>(v));
    return f;
  }
  Field lenient() const {
    static_assert(std::is_same_v<T, std::optional<int64_t>> || std::is_same_v<T, std::optional<double>>,
                  "lenient fields are optional i64 or f64");
    Field f = *this;
    f.presence = Presence::Lenient;
    return f;
  }
  Field omit_none() const {
    static_assert(is_optional<T>::value, "only an optional field can be left out when none");
    Field f = *this;
    f.omit = true;
    return f;
  }
  Field alias(std::string_view second) const {
    Field f = *this;
    f.alias_key = second;
    return f;
  }
  Field flatten() const {
    static_assert(
        is_map<T>::value || requires(const T* p) { vantrel_record(p); },
        "only a nested record or a map can take the keys a record does not name");
    Field f = *this;
    f.presence = Presence::Flatten;
    return f;
  }
  T make_default() const { return default_value ? *default_value : T{}; }
};

template <class R, class T>
Field<R, T> field(std::string_view key, T R::*member) {
  return Field<R, T>{key, {}, member, is_optional<T>::value ? Presence::Optional : Presence::Required};
}

template <class R, class... F>
struct RecordSpec {
  std::string_view name;
  std::tuple<F...> fields;
  std::string display;        // "struct X"
  std::string array_display;  // "struct X with N elements"
  std::array<std::string_view, sizeof...(F)> keys{};
  std::array<std::string_view, sizeof...(F)> aliases{};
  int flatten_index = -1;

  static constexpr size_t size = sizeof...(F);

  // Index of the field named by `key` (either spelling), or -1. Names are short and mostly differ in
  // length or first letter, so those are compared before the bytes.
  int find(std::string_view key) const {
    const auto same = [](std::string_view name, std::string_view key) {
      return name.size() == key.size() && (name.empty() || (name[0] == key[0] && name == key));
    };
    for (size_t i = 0; i < size; ++i) {
      if (same(keys[i], key) || (!aliases[i].empty() && same(aliases[i], key))) return static_cast<int>(i);
    }
    return -1;
  }
};

template <class R, class... F>
RecordSpec<R, F...> make_record(std::string_view name, F... fields) {
  RecordSpec<R, F...> decl{name, std::tuple<F...>(fields...)};
  decl.display = fmt::format("struct {}", name);
  decl.array_display =
      fmt::format("struct {} with {} element{}", name, sizeof...(F), sizeof...(F) == 1 ? "" : "s");
  size_t i = 0;
  ((decl.keys[i] = fields.key, decl.aliases[i] = fields.alias_key,
    decl.flatten_index = fields.presence == Presence::Flatten ? static_cast<int>(i) : decl.flatten_index,
    ++i),
   ...);
  return decl;
}

template <class E>
struct EnumSpec {
  std::string_view name;
  std::vector<std::pair<E, std::string_view>> values;
  std::string expected;  // "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
  std::string display;   // "enum X"

  EnumSpec(std::string_view n, std::initializer_list<std::pair<E, std::string_view>> v) : name(n), values(v) {
    display = fmt::format("enum {}", name);
    if (values.size() == 1) {
      expected = fmt::format("`{}`", values[0].second);
    } else if (values.size() == 2) {
      expected = fmt::format("`{}` or `{}`", values[0].second, values[1].second);
    } else {
      expected = "one of ";
      for (size_t i = 0; i < values.size(); ++i) {
        if (i) expected += ", ";
        expected += fmt::format("`{}`", values[i].second);
      }
    }
  }
  std::string_view text(E e) const {
    for (const auto& [v, t] : values)
      if (v == e) return t;
    return {};
  }
};

}  // namespace vantrel::records

#define VANTREL_RECORD(Type, Name, ...)                                                \
  inline const auto& vantrel_record(const Type*) {                                     \
    using R = Type;                                                                    \
    using ::vantrel::records::field;                                                   \
    static const auto decl = ::vantrel::records::make_record<Type>(Name, __VA_ARGS__); \
    return decl;                                                                       \
  }

#define VANTREL_ENUM(Type, Name, ...)                                          \
  inline const ::vantrel::records::EnumSpec<Type>& vantrel_enum(const Type*) { \
    static const ::vantrel::records::EnumSpec<Type> decl(Name, {__VA_ARGS__}); \
    return decl;                                                               \
  }

namespace vantrel::records {

template <class T>
concept Record = requires(const T* p) {
  vantrel_record(p);
};
// A type with a reading rule of its own provides, beside it, `bool vantrel_read(Src&, T&)` for
// both readers, `void vantrel_write(std::string&, const T&)`, `Json vantrel_to_value(const T&)`
// and `std::string vantrel_expected(const T*)`.
template <class T>
concept Custom = requires(const T* p) {
  vantrel_expected(p);
};
template <class T>
concept Enum = requires(const T* p) {
  vantrel_enum(p);
};

template <class T>
const auto& spec_of() {
  return vantrel_record(static_cast<const T*>(nullptr));
}
template <class T>
const auto& enum_of() {
  return vantrel_enum(static_cast<const T*>(nullptr));
}

// ---- expected-kind names ----------------------------------------------------------------------

template <class T>
std::string expected_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, Usize>)
    return "usize";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<T, int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<T, uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, double>)
    return "f64";
  else if constexpr (is_optional<T>::value)
    return expected_name<typename T::value_type>();
  else if constexpr (is_vector<T>::value)
    return "a sequence";
  else if constexpr (is_map<T>::value)
    return "a map";
  else if constexpr (Record<T>)
    return spec_of<T>().display;
  else if constexpr (Enum<T>)
    return enum_of<T>().display;
  else if constexpr (Custom<T>)
    return vantrel_expected(static_cast<const T*>(nullptr));
  else
    return "any value";
}

// ---- reading --------------------------------------------------------------------------------

template <class Src, class T>
bool read_into(Src& src, T& out);

template <class Src, class I>
bool read_integer(Src& src, I& out, const std::string& name = expected_name<I>()) {
  using Limits = std::numeric_limits<I>;
  const json::Kind k = src.peek();
  if (k == json::Kind::Error) return false;
  if (k != json::Kind::Number) return src.invalid_type(name);
  json::Number n;
  if (!src.read_number(n)) return false;
  switch (n.type) {
    case json::Number::Type::Float:
      return src.fail(fmt::format("invalid type: {}, expected {}", json::found_number(n), name));
    case json::Number::Type::Unsigned:
      if (n.u > static_cast<uint64_t>(Limits::max()))
        return src.fail(fmt::format("invalid value: {}, expected {}", json::found_number(n), name));
      out = static_cast<I>(n.u);
      return true;
    case json::Number::Type::Signed:
      if constexpr (Limits::is_signed) {
        if (n.i >= static_cast<int64_t>(Limits::min())) {
          out = static_cast<I>(n.i);
          return true;
        }
      }
      return src.fail(fmt::format("invalid value: {}, expected {}", json::found_number(n), name));
  }
  return false;
}

template <class Src, class R, class F>
bool read_field(const F& f, Src& src, R& out) {
  if constexpr (std::is_same_v<typename F::value_type, std::optional<int64_t>> ||
                std::is_same_v<typename F::value_type, std::optional<double>>) {
    if (f.presence == Presence::Lenient) return read_lenient(src, out.*(f.member));
  }
  return read_into(src, out.*(f.member));
}

template <class Src, class Decl, class R, size_t... I>
bool read_field_at(const Decl& decl, size_t idx, Src& src, R& out, std::index_sequence<I...>) {
  bool ok = false;
  (void)((idx == I ? (ok = read_field(std::get<I>(decl.fields), src, out), true) : false) || ...);
  return ok;
}

// Settles a field whose key never came; false (with the failure kept) when it was required.
template <class Src, class R, class F>
bool settle_missing(const F& f, Src& src, R& out) {
  switch (f.presence) {
    case Presence::Required:
      return src.fail(fmt::format("missing field `{}`", f.key));
    case Presence::Default:
      out.*(f.member) = f.make_default();
      return true;
    case Presence::Optional:
    case Presence::Lenient:
      out.*(f.member) = typename F::value_type{};
      return true;
    case Presence::Flatten:
      return true;
  }
  return true;
}

template <class T, class R, class F>
bool read_flattened(const F& f, const json::Entries& rest, R& out, std::string& error) {
  json::ValueReader sub(rest);
  if (read_into(sub, out.*(f.member))) return true;
  error = sub.error();
  return false;
}

template <class Src, class T>
bool read_record(Src& src, T& out) {
  const auto& decl = spec_of<T>();
  using Decl = std::decay_t<decltype(decl)>;
  constexpr size_t N = Decl::size;
  const json::Kind k = src.peek();
  if (k == json::Kind::Error) return false;

  if (k == json::Kind::Object) {
    if (!src.begin_object()) return false;
    std::array<bool, N> seen{};
    json::Entries rest;
    bool first = true, more = false;
    std::string_view key;
    std::string scratch;
    while (src.next_key(first, more, key, scratch) && more) {
      const int idx = decl.find(key);
      if (idx < 0 || idx == decl.flatten_index) {
        if (decl.flatten_index >= 0) {
          rest.emplace_back(std::string(key), Json());
          if (!src.read_value(rest.back().second)) return false;
        } else if (!src.skip_value()) {
          return false;
        }
        continue;
      }
      if (seen[idx]) return src.fail(fmt::format("duplicate field `{}`", decl.keys[idx]));
      seen[idx] = true;
      if (!read_field_at(decl, static_cast<size_t>(idx), src, out, std::make_index_sequence<N>{}))
        return false;
    }
    if (src.failed()) return false;
    bool ok = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
      (void)((seen[I] || (ok = settle_missing(std::get<I>(decl.fields), src, out))) && ...);
    }
    (std::make_index_sequence<N>{});
    if (!ok) return false;
    if (decl.flatten_index >= 0) {
      std::string error;
      [&]<size_t... I>(std::index_sequence<I...>) {
        (void)(((static_cast<int>(I) == decl.flatten_index
                     ? (ok = read_flattened<T>(std::get<I>(decl.fields), rest, out, error))
                     : true)) &&
               ...);
      }
      (std::make_index_sequence<N>{});
      if (!ok) return src.fail(error);
    }
    return true;
  }

  if (k == json::Kind::Array && decl.flatten_index < 0) {
    if (!src.begin_array()) return false;
    bool first = true, more = true, ok = true;
    [&]<size_t... I>(std::index_sequence<I...>) {
      auto one = [&](const auto& f, size_t index) {
        if (more && !src.next_element(first, more)) return false;
        if (more) return read_field(f, src, out);
        if (f.presence == Presence::Default || f.presence == Presence::Lenient)
          return settle_missing(f, src, out);
        return src.fail(fmt::format("invalid length {}, expected {}", index, decl.array_display));
      };
      (void)((ok = one(std::get<I>(decl.fields), I)) && ...);
    }
    (std::make_index_sequence<N>{});
    if (!ok) return false;
    return more ? src.end_fixed_array() : true;
  }
  return src.invalid_type(decl.display);
}

template <class Src, class E>
bool read_enum(Src& src, E& out) {
  const auto& decl = enum_of<E>();
  const json::Kind k = src.peek();
  if (k == json::Kind::Error) return false;
  if (k != json::Kind::String) return src.invalid_type(decl.display);
  std::string scratch;
  std::string_view text;
  if (!src.read_string_view(text, scratch)) return false;
  for (const auto& [value, t] : decl.values) {
    if (t == text) {
      out = value;
      return true;
    }
  }
  return src.fail(fmt::format("unknown variant `{}`, expected {}", text, decl.expected));
}

template <class Src, class T>
bool read_into(Src& src, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return src.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    const json::Kind k = src.peek();
    if (k == json::Kind::Error) return false;
    if (k != json::Kind::Bool) return src.invalid_type("a boolean");
    return src.read_bool(out);
  } else if constexpr (std::is_same_v<T, Usize>) {
    return read_integer(src, out.value, "usize");
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(src, out);
  } else if constexpr (std::is_same_v<T, double>) {
    const json::Kind k = src.peek();
    if (k == json::Kind::Error) return false;
    if (k != json::Kind::Number) return src.invalid_type("f64");
    json::Number n;
    if (!src.read_number(n)) return false;
    out = n.type == json::Number::Type::Float      ? n.f
          : n.type == json::Number::Type::Unsigned ? static_cast<double>(n.u)
                                                   : static_cast<double>(n.i);
    return true;
  } else if constexpr (std::is_same_v<T, Json>) {
    return src.read_value(out);
  } else if constexpr (is_optional<T>::value) {
    const json::Kind k = src.peek();
    if (k == json::Kind::Error) return false;
    if (k == json::Kind::Null) {
      out.reset();
      return src.read_null();
    }
    typename T::value_type inner{};
    if (!read_into(src, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (is_vector<T>::value) {
    const json::Kind k = src.peek();
    if (k == json::Kind::Error) return false;
    if (k != json::Kind::Array) return src.invalid_type("a sequence");
    if (!src.begin_array()) return false;
    out.clear();
    bool first = true, more = false;
    while (src.next_element(first, more) && more) {
      out.emplace_back();
      if (!read_into(src, out.back())) return false;
    }
    return !src.failed();
  } else if constexpr (is_map<T>::value) {
    const json::Kind k = src.peek();
    if (k == json::Kind::Error) return false;
    if (k != json::Kind::Object) return src.invalid_type("a map");
    if (!src.begin_object()) return false;
    out.clear();
    bool first = true, more = false;
    std::string_view key;
    std::string scratch;
    while (src.next_key(first, more, key, scratch) && more) {
      typename T::mapped_type value{};
      std::string name(key);
      if (!read_into(src, value)) return false;
      // Keys mostly come in order: the hint makes each insertion after the last one constant time.
      out.insert_or_assign(out.end(), std::move(name), std::move(value));
    }
    return !src.failed();
  } else if constexpr (Record<T>) {
    return read_record(src, out);
  } else if constexpr (Enum<T>) {
    return read_enum(src, out);
  } else if constexpr (Custom<T>) {
    return vantrel_read(src, out);
  } else {
    static_assert(sizeof(T) == 0, "no reader for this type");
  }
}

// ---- writing --------------------------------------------------------------------------------

template <class T>
void write_text(std::string& out, const T& v);
template <class T>
Json write_value(const T& v);

// A long list written element by element would otherwise regrow the text a dozen times or more,
// each time into fresh memory; the first element's written size (with its comma) tells roughly how
// much the rest will take, so the text grows once here and seldom after. An eighth more covers
// later elements running a little longer than the first. The guess comes from one element (a large
// first one among many small ones would overshoot), so it never reserves more than kMaxListReserve
// ahead; past that the text grows as usual.
inline constexpr size_t kMaxListReserve = size_t{64} << 20;

inline void reserve_for_rest(std::string& out, size_t element_size, size_t rest) {
  if (rest == 0 || element_size == 0) return;
  const size_t more = rest > kMaxListReserve / element_size ? kMaxListReserve : element_size * rest;
  const size_t wanted = out.size() + std::min(more + more / 8 + 1, kMaxListReserve);
  if (wanted > out.capacity()) out.reserve(wanted);
}

template <class R, class F>
void write_field_text(std::string& out, const F& f, const R& rec, bool& first) {
  const auto& v = rec.*(f.member);
  if constexpr (is_optional<typename F::value_type>::value) {
    if (f.omit && !v.has_value()) return;
  }
  if constexpr (is_map<typename F::value_type>::value || Record<typename F::value_type>) {
    if (f.presence == Presence::Flatten) {
      // The nested record's or map's members stand among the record's own.
      std::string inner;
      write_text(inner, v);
      if (inner.size() > 2) {
        if (!first) out.push_back(',');
        out.append(inner, 1, inner.size() - 2);
        first = false;
      }
      return;
    }
  }
  if (!first) out.push_back(',');
  first = false;
  json::append_string(out, f.key);
  out.push_back(':');
  write_text(out, v);
}

template <class T>
void write_text(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    json::append_string(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.append(v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, Usize>) {
    json::append_uint(out, v.value);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    json::append_int(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    json::append_uint(out, v);
  } else if constexpr (std::is_same_v<T, double>) {
    json::append_float(out, v);
  } else if constexpr (std::is_same_v<T, Json>) {
    json::append(out, v);
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_text(out, *v);
    } else {
      out.append("null");
    }
  } else if constexpr (is_vector<T>::value) {
    out.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out.push_back(',');
      const size_t before = out.size();
      write_text(out, v[i]);
      if (i == 0) reserve_for_rest(out, out.size() - before + 1, v.size() - 1);
    }
    out.push_back(']');
  } else if constexpr (is_map<T>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) out.push_back(',');
      const size_t before = out.size();
      json::append_string(out, k);
      out.push_back(':');
      write_text(out, x);
      if (first) reserve_for_rest(out, out.size() - before + 1, v.size() - 1);
      first = false;
    }
    out.push_back('}');
  } else if constexpr (Record<T>) {
    const auto& decl = spec_of<T>();
    out.push_back('{');
    bool first = true;
    std::apply([&](const auto&... f) { (write_field_text(out, f, v, first), ...); }, decl.fields);
    out.push_back('}');
  } else if constexpr (Enum<T>) {
    json::append_string(out, enum_of<T>().text(v));
  } else if constexpr (Custom<T>) {
    vantrel_write(out, v);
  } else {
    static_assert(sizeof(T) == 0, "no writer for this type");
  }
}

template <class R, class F>
void write_field_value(Json& out, const F& f, const R& rec) {
  const auto& v = rec.*(f.member);
  if constexpr (is_optional<typename F::value_type>::value) {
    if (f.omit && !v.has_value()) return;
  }
  if constexpr (is_map<typename F::value_type>::value || Record<typename F::value_type>) {
    if (f.presence == Presence::Flatten) {
      Json inner = write_value(v);
      for (auto& [k, x] : inner.get_ref<Json::object_t&>()) out[k] = std::move(x);
      return;
    }
  }
  out[std::string(f.key)] = write_value(v);
}

template <class T>
Json write_value(const T& v) {
  if constexpr (std::is_same_v<T, Usize>) {
    return Json(v.value);
  } else if constexpr (std::is_same_v<T, Json>) {
    return v;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_arithmetic_v<T>) {
    return Json(v);
  } else if constexpr (is_optional<T>::value) {
    return v ? write_value(*v) : Json(nullptr);
  } else if constexpr (is_vector<T>::value) {
    Json out = Json::array();
    for (const auto& x : v) out.push_back(write_value(x));
    return out;
  } else if constexpr (is_map<T>::value) {
    Json out = Json::object();
    for (const auto& [k, x] : v) out[k] = write_value(x);
    return out;
  } else if constexpr (Record<T>) {
    Json out = Json::object();
    std::apply([&](const auto&... f) { (write_field_value(out, f, v), ...); }, spec_of<T>().fields);
    return out;
  } else if constexpr (Enum<T>) {
    return Json(std::string(enum_of<T>().text(v)));
  } else if constexpr (Custom<T>) {
    return vantrel_to_value(v);
  } else {
    static_assert(sizeof(T) == 0, "no writer for this type");
  }
}

// ---- the four directions --------------------------------------------------------------------

// Reads an answer's body text straight into T, in one pass. The failure is the reader's text,
// ending with its position.
template <class T>
Result<T> from_text(std::string_view text) {
  json::TextReader reader(text);
  T out{};
  if (!read_into(reader, out) || !reader.finish()) return vantrel::fail(reader.error());
  return out;
}

// Reads a value already in memory (command arguments, a member of a kept answer).
template <class T>
Result<T> from_value(const Json& value) {
  json::ValueReader reader(value);
  T out{};
  if (!read_into(reader, out)) return vantrel::fail(reader.error());
  return out;
}

// Compact text, records' fields in declaration order.
template <class T>
std::string to_text(const T& value) {
  std::string out;
  write_text(out, value);
  return out;
}

// An in-memory value; its object keys come out sorted when it is written.
template <class T>
Json to_value(const T& value) {
  return write_value(value);
}

}  // namespace vantrel::records

// Each record's codecs are compiled once, in its family's .cpp, not again in every file that reads
// or writes it. The header names the record after its declaration, at global scope:
//   VANTREL_RECORD_EXTERN(vantrel::records::ErrorBody)
// and the family's .cpp instantiates them there:
//   VANTREL_RECORD_INSTANTIATE(vantrel::records::ErrorBody)
// A record without the pair still works; every file that uses it then compiles its codecs again.
#define VANTREL_RECORD_CODECS_(prefix, Type)                                          \
  prefix template bool vantrel::records::read_into<vantrel::json::TextReader, Type>(  \
      vantrel::json::TextReader&, Type&);                                             \
  prefix template bool vantrel::records::read_into<vantrel::json::ValueReader, Type>( \
      vantrel::json::ValueReader&, Type&);                                            \
  prefix template void vantrel::records::write_text<Type>(std::string&, const Type&); \
  prefix template vantrel::Json vantrel::records::write_value<Type>(const Type&);

#define VANTREL_RECORD_EXTERN(Type) VANTREL_RECORD_CODECS_(extern, Type)
#define VANTREL_RECORD_INSTANTIATE(Type) VANTREL_RECORD_CODECS_(, Type)
