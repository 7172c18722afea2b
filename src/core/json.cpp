/*
 * Turns JSON text into a tree of Values and back, and supplies the checks and error texts that the
 * codecs in the header call. parse runs nlohmann's SAX parser, whose events TreeBuilder assembles
 * into the tree; dump walks a tree recursively and appends to one string. Bad input is reported by
 * throwing Error. The switches on data.index() depend on the order of the alternatives in
 * Value::data, from 0 for null to 7 for an object, so changing that order means changing them too.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace vzl::json {

// A linear search. The pointer leads into this object's members and goes stale when a member is
// added.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object().members)
    if (k == key) return &v;
  return nullptr;
}

// A value that is not an object is discarded and becomes an empty object first. Among repeated
// keys the first is replaced. The returned reference holds until the next new member, which may
// move the others.
Value& Value::set(std::string key, Value v) {
  if (!is_object()) data = Object{};
  auto& members = as_object().members;
  for (auto& [k, old] : members)
    if (k == key) return old = std::move(v);
  members.emplace_back(std::move(key), std::move(v));
  return members.back().second;
}

// Order counts and keep_order does not: {"a":1,"b":2} differs from {"b":2,"a":1}.
bool operator==(const Object& a, const Object& b) { return a.members == b.members; }

// Compares the stored alternative as well as the value, so 5 and 5.0 differ. Integers still
// compare as expected, because the constructors store negative ones as int64 and all others as
// uint64.
bool Value::operator==(const Value& other) const { return data == other.data; }

namespace {

// Builds a Value tree from nlohmann's SAX events, keeping duplicate keys.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value root;
  std::string error;

  bool null() override { return put(Value()); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t i) override { return put(Value(static_cast<long long>(i))); }
  bool number_unsigned(number_unsigned_t u) override { return put(Value(static_cast<unsigned long long>(u))); }
  // Integers too large for 64 bits also arrive here, so 18446744073709551616 becomes a double.
  bool number_float(number_float_t d, const string_t&) override { return put(Value(d)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Value(Object{})); }
  // The key's event comes before its value's, so it waits here until place attaches it.
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value(Array{})); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    error_pos = pos;
    error = ex.what();
    return false;
  }
  std::size_t error_pos = 0;

 private:
  // The open containers, outermost first. The pointers stay valid because just the innermost
  // container grows; its parents' vectors do not change until it is closed.
  std::vector<Value*> stack_;
  std::string pending_key_;

  // Puts a value where the parser currently is: at the root, at the end of the open array, or
  // under the pending key. Members are appended without looking for the key, which is how
  // duplicates survive.
  Value* place(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.as_array().push_back(std::move(v));
      return &top.as_array().back();
    }
    auto& members = top.as_object().members;
    members.emplace_back(std::move(pending_key_), std::move(v));
    return &members.back().second;
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    // 512 nested containers are accepted and the 513th is refused. This also bounds the recursion
    // of write_value and last_value_wins on parsed trees. parse compares this exact text, so both
    // places must change together.
    if (stack_.size() >= 512) {
      error = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

std::string position(std::string_view text, std::size_t pos) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

std::string float_text(double d) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(d)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  // to_chars writes 4.0 as "4", which would read back as an integer, so ".0" is added. "1e+30"
  // already shows that it is a float and stays as it is.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  // With a signed char the bytes of UTF-8 sequences would be negative and fall under the control
  // character test below; unsigned, they are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void write_value(std::string& out, const Value& v) {
  switch (v.data.index()) {
    case 0: out += "null"; break;
    case 1: out += v.as_bool() ? "true" : "false"; break;
    case 2: out += std::to_string(std::get<std::int64_t>(v.data)); break;
    case 3: out += std::to_string(std::get<std::uint64_t>(v.data)); break;
    case 4: out += float_text(std::get<double>(v.data)); break;
    case 5: write_string(out, v.as_string()); break;
    case 6: {
      out += '[';
      bool first = true;
      for (const auto& e : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      break;
    }
    case 7: {
      const auto& obj = v.as_object();
      // Sorting pointers leaves the const object untouched and avoids copying whole subtrees.
      std::vector<const std::pair<std::string, Value>*> order;
      order.reserve(obj.members.size());
      for (const auto& m : obj.members) order.push_back(&m);
      // The sort is stable so that repeated keys keep their document order.
      if (!obj.keep_order)
        std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += '{';
      bool first = true;
      for (const auto* m : order) {
        if (!first) out += ',';
        first = false;
        write_string(out, m->first);
        out += ':';
        write_value(out, m->second);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

Value parse(std::string_view text) {
  TreeBuilder builder;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                      /*strict=*/true);
  if (!ok) {
    // The depth limit is raised by the builder, not by the parser, so there is no position to add.
    if (builder.error == "recursion limit exceeded") throw Error(builder.error);
    // The parser counts the bytes it has read, so the offending byte lies one before. The + 1 at
    // the throw turns this back into a count for position.
    std::size_t pos = builder.error_pos ? builder.error_pos - 1 : 0;
    std::string what;
    // The order of these tests matters: blank text also fails at its end, so it has to be
    // recognised before the general end-of-text case.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
      what = "EOF while parsing a value";
    else if (pos >= text.size())
      what = "EOF while parsing";
    else if (builder.error.find("expected end of input") != std::string::npos)
      what = "trailing characters";
    else
      what = "invalid JSON";
    throw Error(what + position(text, pos + 1));
  }
  return std::move(builder.root);
}

// {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}. The tree is taken by value and its parts are moved,
// so a caller that moves its tree in avoids a copy.
Value last_value_wins(Value v) {
  if (v.is_array()) {
    for (auto& e : v.as_array()) e = last_value_wins(std::move(e));
  } else if (v.is_object()) {
    auto& members = v.as_object().members;
    std::vector<std::pair<std::string, Value>> kept;
    kept.reserve(members.size());
    std::unordered_map<std::string, std::size_t> index;
    for (auto& [k, val] : members) {
      // kept.size() is the place the member will get if the key is new; for a repeated key
      // try_emplace ignores it and returns the earlier place. The map holds its own copy of the
      // key, so k can still be moved afterwards.
      auto [at, fresh] = index.try_emplace(k, kept.size());
      if (fresh)
        kept.emplace_back(std::move(k), last_value_wins(std::move(val)));
      else
        kept[at->second].second = last_value_wins(std::move(val));
    }
    members = std::move(kept);
  }
  return v;
}

std::string dump(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string unexpected(const Value& v) {
  switch (v.data.index()) {
    case 0: return "null";
    case 1: return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case 2: return "integer `" + std::to_string(std::get<std::int64_t>(v.data)) + "`";
    case 3: return "integer `" + std::to_string(std::get<std::uint64_t>(v.data)) + "`";
    case 4: return "floating point `" + float_text(std::get<double>(v.data)) + "`";
    // Going through dump quotes and escapes the text. Arrays and objects are merely named, so
    // their contents do not end up in the message.
    case 5: return "string " + dump(v);
    case 6: return "sequence";
    default: return "map";
  }
}

void type_error(const Value& got, std::string_view expected) {
  throw Error("invalid type: " + unexpected(got) + ", expected " + std::string(expected));
}

// Integers are accepted for a float field. Beyond 2^53 they may be rounded: 9007199254740993
// becomes 9007199254740992.
double Codec<double>::read(const Value& v) {
  switch (v.data.index()) {
    case 2: return static_cast<double>(std::get<std::int64_t>(v.data));
    case 3: return static_cast<double>(std::get<std::uint64_t>(v.data));
    case 4: return std::get<double>(v.data);
    default: type_error(v, "f64");
  }
}

// Separates a wrong type from a number out of range. Index 2 holds negative integers, so -1 is an
// invalid value and not an invalid type, just like 300 for a u8; 4.0 is an invalid type.
std::uint64_t read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  if (v.data.index() == 3) {
    auto u = std::get<std::uint64_t>(v.data);
    if (u <= max) return u;
  } else if (v.data.index() != 2) {
    type_error(v, name);
  }
  throw Error("invalid value: " + unexpected(v) + ", expected " + std::string(name));
}

std::int64_t read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name) {
  if (v.data.index() == 2) {
    auto i = std::get<std::int64_t>(v.data);
    if (i >= min && i <= max) return i;
  } else if (v.data.index() == 3) {
    auto u = std::get<std::uint64_t>(v.data);
    // Values that are not negative are stored unsigned, so they are compared with max before the
    // cast. For an i8, 127 passes and 200 goes on to the error below.
    if (u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(u);
  } else {
    type_error(v, name);
  }
  throw Error("invalid value: " + unexpected(v) + ", expected " + std::string(name));
}

void missing_field(std::string_view key) { throw Error("missing field `" + std::string(key) + "`"); }
void duplicate_field(std::string_view key) { throw Error("duplicate field `" + std::string(key) + "`"); }
// Used for arrays with too many elements and for ones that end before a field they must list:
// three elements for a record of two fields give "invalid length 3, expected struct ApkQuery with
// 2 elements".
void invalid_length(std::size_t got, std::string_view record, std::size_t fields) {
  throw Error("invalid length " + std::to_string(got) + ", expected struct " + std::string(record) + " with " +
              std::to_string(fields) + " elements");
}

}  // namespace vzl::json
