#pragma once
// Strict JSON for records: a generic value tree read through a SAX parser, and
// record codecs driven by one field table per record.
//
// Declaring a record:
//   struct ApkQuery {
//     std::string slug, package;
//     VZL_JSON_FIELDS(ApkQuery, required("slug", &ApkQuery::slug), required("package", &ApkQuery::package))
//   };
// Field kinds: required (absent is an error), defaulted (absent takes a default),
// optional (std::optional, absent or null is none, written as null) and
// omitted (std::optional, absent or null is none, left out when absent) and
// nullable (std::optional like optional, but the array form must list it).
// Reading accepts the record as an object or as an array of its fields in order;
// only defaulted, optional and omitted fields may be left off the array's end.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace vzl::json {

struct Value;
using Array = std::vector<Value>;

struct Object {
  std::vector<std::pair<std::string, Value>> members;
  // Records keep their declared key order; generic objects are written sorted.
  bool keep_order = false;
  friend bool operator==(const Object& a, const Object& b);
};

struct Value {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  Value(int i) { set_int(i); }
  Value(long i) { set_int(i); }
  Value(long long i) { set_int(i); }
  Value(unsigned u) : data(std::uint64_t{u}) {}
  Value(unsigned long u) : data(std::uint64_t{u}) {}
  Value(unsigned long long u) : data(std::uint64_t{u}) {}
  Value(double d) : data(d) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(std::string_view s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  static Value object() { return Value(Object{}); }
  static Value array() { return Value(Array{}); }

  bool is_null() const { return data.index() == 0; }
  bool is_bool() const { return data.index() == 1; }
  bool is_integer() const { return data.index() == 2 || data.index() == 3; }
  bool is_number() const { return data.index() >= 2 && data.index() <= 4; }
  bool is_string() const { return data.index() == 5; }
  bool is_array() const { return data.index() == 6; }
  bool is_object() const { return data.index() == 7; }

  const std::string& as_string() const { return std::get<std::string>(data); }
  bool as_bool() const { return std::get<bool>(data); }
  const Array& as_array() const { return std::get<Array>(data); }
  Array& as_array() { return std::get<Array>(data); }
  const Object& as_object() const { return std::get<Object>(data); }
  Object& as_object() { return std::get<Object>(data); }
  // The value of an integer that is not negative; no value for anything else.
  std::optional<std::uint64_t> as_unsigned() const {
    if (const auto* u = std::get_if<std::uint64_t>(&data)) return *u;
    if (const auto* i = std::get_if<std::int64_t>(&data); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  }

  // First member with this key, or nullptr (also when this is not an object).
  const Value* find(std::string_view key) const;
  // Sets a member of an object, replacing an existing one.
  Value& set(std::string key, Value v);
  void push_back(Value v) { as_array().push_back(std::move(v)); }

  bool operator==(const Value& other) const;

 private:
  void set_int(long long i) {
    if (i < 0)
      data = std::int64_t{i};
    else
      data = static_cast<std::uint64_t>(i);
  }
};

// Parses one JSON document (white space allowed around it). Keeps every
// member of an object, duplicates included, in document order.
Value parse(std::string_view text);

// The same value with every object's repeated keys collapsed into one member
// holding the last value (the member stays where the key first appeared), at
// every depth: how a generic reader that keeps maps sees the document.
Value last_value_wins(Value v);

// Compact text. Generic objects are written with keys in ascending byte order,
// records in declared order; floats in shortest round-trip form ("4.0").
std::string dump(const Value& v);

// serde-style description of a value for type errors, e.g. "integer `5`".
std::string unexpected(const Value& v);
[[noreturn]] void type_error(const Value& got, std::string_view expected);

// ---- codecs ---------------------------------------------------------------

template <class T, class = void>
struct Codec;

template <class T>
T from_value(const Value& v) {
  return Codec<T>::read(v);
}
template <class T>
Value to_value(const T& t) {
  return Codec<T>::write(t);
}
// Reads a whole document as T.
template <class T>
T read(std::string_view text) {
  return from_value<T>(parse(text));
}
template <class T>
std::string write(const T& t) {
  return dump(to_value(t));
}

template <>
struct Codec<Value> {
  static Value read(const Value& v) { return v; }
  static Value write(const Value& v) { return v; }
};

template <>
struct Codec<std::string> {
  static std::string read(const Value& v) {
    if (!v.is_string()) type_error(v, "a string");
    return v.as_string();
  }
  static Value write(const std::string& s) { return Value(s); }
};

template <>
struct Codec<bool> {
  static bool read(const Value& v) {
    if (!v.is_bool()) type_error(v, "a boolean");
    return v.as_bool();
  }
  static Value write(bool b) { return Value(b); }
};

template <>
struct Codec<double> {
  static double read(const Value& v);
  static Value write(double d) { return Value(d); }
};

std::uint64_t read_unsigned(const Value& v, std::uint64_t max, std::string_view name);
std::int64_t read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name);

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view type_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>)
      return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
      return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
      return "u32";
    else if constexpr (std::is_unsigned_v<T>)
      return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>)
      return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>)
      return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>)
      return "i32";
    else
      return "i64";
  }
  static T read(const Value& v) {
    if constexpr (std::is_unsigned_v<T>)
      return static_cast<T>(read_unsigned(v, std::numeric_limits<T>::max(), type_name()));
    else
      return static_cast<T>(read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), type_name()));
  }
  static Value write(T t) {
    if constexpr (std::is_unsigned_v<T>)
      return Value(static_cast<std::uint64_t>(t));
    else
      return Value(static_cast<long long>(t));
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::vector<T> read(const Value& v) {
    if (!v.is_array()) type_error(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const auto& e : v.as_array()) out.push_back(Codec<T>::read(e));
    return out;
  }
  static Value write(const std::vector<T>& xs) {
    Array a;
    a.reserve(xs.size());
    for (const auto& x : xs) a.push_back(Codec<T>::write(x));
    return Value(std::move(a));
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::pair<A, B> read(const Value& v) {
    if (!v.is_array()) type_error(v, "a tuple of size 2");
    if (v.as_array().size() != 2)
      throw Error("invalid length " + std::to_string(v.as_array().size()) + ", expected a tuple of size 2");
    return {Codec<A>::read(v.as_array()[0]), Codec<B>::read(v.as_array()[1])};
  }
  static Value write(const std::pair<A, B>& p) {
    return Value(Array{Codec<A>::write(p.first), Codec<B>::write(p.second)});
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::optional<T> read(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return Codec<T>::read(v);
  }
  static Value write(const std::optional<T>& o) { return o ? Codec<T>::write(*o) : Value(); }
};

// A map with text keys (a generic object: written with sorted keys).
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::map<std::string, T> read(const Value& v) {
    if (!v.is_object()) type_error(v, "a map");
    std::map<std::string, T> out;
    for (const auto& [k, e] : v.as_object().members) out.insert_or_assign(k, Codec<T>::read(e));
    return out;
  }
  static Value write(const std::map<std::string, T>& m) {
    Object o;
    for (const auto& [k, e] : m) o.members.emplace_back(k, Codec<T>::write(e));
    return Value(std::move(o));
  }
};

// ---- record field tables -------------------------------------------------

enum class FieldKind { Required, Defaulted, Optional, Omitted, Nullable };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  FieldKind kind;
  // Defaulted fields: the value an absent key takes (M{} when not given).
  M (*fallback)() = nullptr;
};

namespace field {
template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*m) {
  return {key, m, FieldKind::Required};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*m, M (*fallback)() = nullptr) {
  return {key, m, FieldKind::Defaulted, fallback};
}
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*m) {
  return {key, m, FieldKind::Optional};
}
template <class R, class M>
constexpr Field<R, M> nullable(std::string_view key, M R::*m) {
  return {key, m, FieldKind::Nullable};
}
template <class R, class M>
constexpr Field<R, M> omitted(std::string_view key, M R::*m) {
  return {key, m, FieldKind::Omitted};
}
}  // namespace field

#define VZL_JSON_FIELDS(Type, ...)                     \
  static constexpr std::string_view json_name = #Type; \
  static constexpr auto json_fields() {                \
    using namespace ::vzl::json::field;                \
    return std::make_tuple(__VA_ARGS__);               \
  }

template <class T>
concept JsonRecord = requires {
  T::json_fields();
  T::json_name;
};

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(T::json_fields())>;
}

template <class R, class M>
void set_default(R& r, const Field<R, M>& f) {
  if (f.fallback) r.*(f.member) = f.fallback();
}

[[noreturn]] void missing_field(std::string_view key);
[[noreturn]] void duplicate_field(std::string_view key);
[[noreturn]] void invalid_length(std::size_t got, std::string_view record, std::size_t fields);

template <JsonRecord T>
struct Codec<T> {
  static T read(const Value& v) {
    T r{};
    constexpr auto fields = T::json_fields();
    if (v.is_object()) {
      const auto& members = v.as_object().members;
      std::apply([&](const auto&... f) { (read_member(r, f, members), ...); }, fields);
    } else if (v.is_array()) {
      const auto& elems = v.as_array();
      if (elems.size() > field_count<T>()) invalid_length(elems.size(), T::json_name, field_count<T>());
      std::size_t i = 0;
      std::apply([&](const auto&... f) { (read_element(r, f, elems, i++), ...); }, fields);
    } else {
      type_error(v, "struct " + std::string(T::json_name));
    }
    return r;
  }

  static Value write(const T& r) {
    Object o;
    o.keep_order = true;
    std::apply([&](const auto&... f) { (write_member(o, r, f), ...); }, T::json_fields());
    return Value(std::move(o));
  }

 private:
  template <class M>
  static void read_member(T& r, const Field<T, M>& f, const std::vector<std::pair<std::string, Value>>& members) {
    const Value* found = nullptr;
    for (const auto& [k, val] : members) {
      if (k != f.key) continue;
      if (found) duplicate_field(f.key);
      found = &val;
    }
    if (!found) {
      if (f.kind == FieldKind::Required) missing_field(f.key);
      set_default(r, f);
      return;
    }
    r.*(f.member) = Codec<M>::read(*found);
  }

  template <class M>
  static void read_element(T& r, const Field<T, M>& f, const Array& elems, std::size_t i) {
    if (i >= elems.size()) {
      if (f.kind == FieldKind::Required || f.kind == FieldKind::Nullable)
        invalid_length(elems.size(), T::json_name, field_count<T>());
      set_default(r, f);
      return;
    }
    r.*(f.member) = Codec<M>::read(elems[i]);
  }

  template <class M>
  static void write_member(Object& o, const T& r, const Field<T, M>& f) {
    if constexpr (requires(const M& m) { m.has_value(); }) {
      if (f.kind == FieldKind::Omitted && !(r.*(f.member)).has_value()) return;
    }
    o.members.emplace_back(std::string(f.key), Codec<M>::write(r.*(f.member)));
  }
};

}  // namespace vzl::json
