/*
 * Checks the pickle loader against Python itself. Each table row holds a Python expression that
 * python3 evaluates once per listed protocol, saving the bytes to a numbered file that `load` then
 * reads. A decoded tree is printed by `render` in the style of Python literals and compared with
 * the row's text, while a row without text must make `load` throw Error. One python3 run writes
 * the files before the first is loaded, so the writing and the reading loop must agree on the file
 * names.
 */
#include "rpa/pickle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "rpa/archive_fixture.hpp"

namespace vzl::rpa::pickle {
namespace {

// Recurses through ids into the tree, so a value shared through the memo is printed in full
// wherever it is named. There is no guard against cycles: it ends because `load` refuses
// structures that contain themselves.
std::string render(const Tree& t, std::uint32_t id) {
  const Value& v = t.at(id);
  auto join = [&](const char* open, const char* close, bool pairs) {
    std::string s = open;
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      // A dict keeps keys and values alternating in one list: for two entries, i = 1 and 3 get ":
      // " and i = 2 gets ", ".
      if (i > 0) s += (pairs && i % 2 == 1) ? ": " : ", ";
      s += render(t, v.items[i]);
    }
    if (v.kind == Kind::tuple && v.items.size() == 1) s += ",";
    return s + close;
  };
  switch (v.kind) {
    case Kind::none: return "None";
    case Kind::boolean: return v.truth ? "True" : "False";
    case Kind::integer: return std::to_string(v.integer);
    // A fixed mark, so 2**70 is checked for its kind and not its value. The 64-bit limits -2**63
    // and 2**63 - 1 still print their digits.
    case Kind::big_integer: return "<big>";
    case Kind::floating: {
      std::ostringstream s;
      // Default stream precision: six significant digits, and 2.0 would print as "2". Rows need
      // floats such as 1.5 that survive this.
      s << v.floating;
      return s.str();
    }
    case Kind::bytes: return "b'" + v.data + "'";
    case Kind::byte_array: return "bytearray(b'" + v.data + "')";
    case Kind::text: return "'" + v.data + "'";
    case Kind::tuple: return join("(", ")", false);
    case Kind::list: return join("[", "]", false);
    case Kind::dict: return join("{", "}", true);
    // Printed in stored order, so rows keep to sets of one element.
    case Kind::set: return join("{", "}", false);
    case Kind::frozen_set: return join("frozenset({", "})", false);
  }
  return "?";
}

// The characters of `protocols` are taken one by one: "2345" makes four files. Where the
// expression does not use P, the digit only names the file.
struct Case {
  const char* pickle;  // Python expression of the pickle's bytes; P is the protocol
  const char* protocols;
  std::optional<std::string> value;  // nothing: refused
};

// Depth 2 gives "((None,),)".
std::string nested_tuples(int depth) {
  std::string s(static_cast<std::size_t>(depth), '(');
  s += "None";
  for (int i = 0; i < depth; ++i) s += ",)";
  return s;
}

// Backslashes are doubled in the pickles so that Python, not C++, reads the escapes. Pairs of rows
// pin limits: 256 nested tuples load, 257 do not.
const std::vector<Case> cases = {
    {"pickle.dumps({'a': [(1, -2, 'p')], 'b': None, 'c': (True, False, 1.5, 2**70, -2**63, 2**63 - 1, '\\u00fc', [])}, "
     "P)",
     "2345",
     "{'a': [(1, -2, 'p')], 'b': None, 'c': (True, False, 1.5, <big>, -9223372036854775808, 9223372036854775807, "
     "'\xc3\xbc', [])}"},
    {"pickle.dumps({'a': (1,)}, 1)", "1", "{'a': (1,)}"},
    {"pickle.dumps((b'', b'xy', 300, -70000), P)", "345", "(b'', b'xy', 300, -70000)"},
    {"pickle.dumps(bytearray(b'z'), 5)", "5", "bytearray(b'z')"},
    {"pickle.dumps({'s': frozenset([1]), 't': {2}}, 4)", "4", "{'s': frozenset({1}), 't': {2}}"},
    {"(lambda s: pickle.dumps([s, s, {'k': s}], P))(('x',))", "2345", "[('x',), ('x',), {'k': ('x',)}]"},
    {"b'\\x80\\x02U\\x03abcT\\x01\\x00\\x00\\x00d\\x86.'", "2", "(b'abc', b'd')"},
    {"pickle.dumps(1, 2) + b'trailing'", "2", "1"},
    {"b'\\x80\\x04N' + b'\\x85' * 256 + b'.'", "4", nested_tuples(256)},
    // Refused
    {"pickle.dumps(OrderedDict(), P)", "2345", std::nullopt},
    {"pickle.dumps(b'x', 2)", "2", std::nullopt},
    {"pickle.dumps(bytearray(b'x'), 4)", "4", std::nullopt},
    {"pickle.dumps([1], 0)", "0", std::nullopt},
    {"(lambda l: (l.append(l), pickle.dumps(l, P))[1])([])", "2345", std::nullopt},
    {"(lambda d: (d.__setitem__('me', [d]), pickle.dumps(d, P))[1])({})", "2345", std::nullopt},
    {"b'\\x80\\x04N' + b'\\x85' * 257 + b'.'", "4", std::nullopt},
    {"b'(' * 100000 + b'N.'", "0", std::nullopt},
    {"b']' * 2000001 + b'.'", "0", std::nullopt},
    {"b'\\x80\\x04\\x8d' + struct.pack('<Q', 1 << 62) + b'abc.'", "4", std::nullopt},
    {"b'\\x8e' + b'\\xff' * 8 + b'.'", "4", std::nullopt},
    {"b'\\x8b' + struct.pack('<i', 2**31 - 1) + b'\\x00.'", "2", std::nullopt},
    {"b'\\x8b' + struct.pack('<i', -1) + b'.'", "2", std::nullopt},
    {"b'\\x80\\x04\\x95' + struct.pack('<Q', 1000) + b'N.'", "4", std::nullopt},
    {"pickle.dumps({'a': 1}, 4)[:-3]", "4", std::nullopt},
    {"b'N'", "0", std::nullopt},
    {"b''", "0", std::nullopt},
    {"b'\\xff'", "0", std::nullopt},
    {"b'\\x80\\x06N.'", "0", std::nullopt},
    {"b'\\x97.'", "0", std::nullopt},
    {"b'h\\x05.'", "0", std::nullopt},
    {"b'a.'", "0", std::nullopt},
    {"b')Na.'", "0", std::nullopt},
    {"b'}(Nu.'", "0", std::nullopt},
    {"b'\\x80\\x02}]Ns.'", "2", std::nullopt},
    {"b'\\x8c\\x02\\xc3\\x28.'", "4", std::nullopt},
    {"b'\\x8c\\x03\\xed\\xa0\\x80.'", "4", std::nullopt},
};

std::string file_name(std::size_t i, char protocol) { return std::to_string(i) + "-" + protocol + ".pkl"; }

TEST(Pickle, Cases) {
  test::TempDir dir;
  std::string py;
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (const char* p = cases[i].protocols; *p; ++p)
      py += std::string("P = ") + *p + "\nsave('" + file_name(i, *p) + "', " + cases[i].pickle + ")\n";
  test::run_python(dir.path, py);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const char* p = cases[i].protocols; *p; ++p) {
      const auto data = test::read_file(dir.path / file_name(i, *p));
      const std::string label = std::string(cases[i].pickle) + " at protocol " + *p;
      if (cases[i].value) {
        // Caught here so that one wrongly refused row is reported and the remaining rows still
        // run.
        try {
          const Tree t = load(data);
          EXPECT_EQ(render(t, t.root), *cases[i].value) << label;
        } catch (const Error& e) {
          ADD_FAILURE() << label << ": " << e.what();
        }
      } else {
        // Only Error counts as a refusal. An allocation failure from a huge declared length, for
        // example, would fail the row.
        EXPECT_THROW(load(data), Error) << label;
      }
    }
  }
}

}  // namespace
}  // namespace vzl::rpa::pickle
