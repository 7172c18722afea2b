/*
 * Fixes the exact texts of the JSON layer. Records list their fields with VZL_JSON_FIELDS; read()
 * fills them from a document and write() turns them back into text, so one comparison covers
 * values, defaults and key order. Generic documents go through parse() and dump() instead. The
 * three records below cover required, defaulted, optional, omitted and nullable fields.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vzl::json {
namespace {

// Nested record for Sample::extra; its count is 32 bits wide, so the range check is tried at
// 4294967295 and 4294967296.
struct Inner {
  std::string name;
  std::uint32_t count = 0;
  VZL_JSON_FIELDS(Inner, required("name", &Inner::name), defaulted("count", &Inner::count))
};

// Supplies the default of Sample::platform. A defaulted field without such a function gets the
// empty value of its type: 0 for count, [] for tags.
std::string pc() { return "pc"; }

// The order in VZL_JSON_FIELDS is the order of the written keys and of the elements in the array
// form, so moving an entry changes both. An empty optional field is written as null; an empty
// omitted field is left out with its key.
struct Sample {
  std::string slug;
  double rating = 0;
  std::string platform;
  std::optional<std::string> note;
  std::optional<std::vector<Inner>> extra;
  std::vector<std::string> tags;
  VZL_JSON_FIELDS(Sample, required("slug", &Sample::slug), required("rating", &Sample::rating),
                  defaulted("platform", &Sample::platform, &pc), optional("note", &Sample::note),
                  omitted("extra", &Sample::extra), defaulted("tags", &Sample::tags))
};

struct ReadCase {
  const char* json;
  const char* expected;  // written form of what was read, or "!" + error text
};

// Errors get a leading !, which no written record starts with, so a failure cannot pass for a
// result.
std::string read_as_text(const char* text) {
  try {
    return write(read<Sample>(text));
  } catch (const Error& e) {
    return std::string("!") + e.what();
  }
}

TEST(Json, RecordReadingRules) {
  // The integer 4 is accepted for the f64 rating and written as 4.0, but 1.0 is refused for the
  // u32 count. Columns count from 1: the record before the stray x takes 23 and the blank is 24,
  // hence column 25. In the array form ["a",2] is enough, as the four fields after rating may be
  // missing; ["a"] lacks rating itself.
  const ReadCase cases[] = {
      // Defaults for absent optional keys; null written for absent optionals; omitted left out.
      {R"({"slug":"a","rating":4})", R"({"slug":"a","rating":4.0,"platform":"pc","note":null,"tags":[]})"},
      // Key order in the document does not matter; extra keys are ignored.
      {R"({"zz":1,"rating":1.5,"slug":"b","note":"n","extra":[{"name":"x"}]})",
       R"({"slug":"b","rating":1.5,"platform":"pc","note":"n","extra":[{"name":"x","count":0}],"tags":[]})"},
      // Null is none for optional fields...
      {R"({"slug":"a","rating":1,"note":null,"extra":null})",
       R"({"slug":"a","rating":1.0,"platform":"pc","note":null,"tags":[]})"},
      // ...and an error anywhere else, never the default.
      {R"({"slug":"a","rating":1,"platform":null})", "!invalid type: null, expected a string"},
      {R"({"slug":null,"rating":1})", "!invalid type: null, expected a string"},
      // Exact, case-sensitive keys.
      {R"({"Slug":"a","rating":1})", "!missing field `slug`"},
      {R"({"rating":1})", "!missing field `slug`"},
      // A known key twice is an error even with equal values; an unknown one is not.
      {R"({"slug":"a","slug":"a","rating":1})", "!duplicate field `slug`"},
      {R"({"x":1,"x":2,"slug":"a","rating":1})", R"({"slug":"a","rating":1.0,"platform":"pc","note":null,"tags":[]})"},
      // Type errors read like the reader's messages.
      {R"({"slug":5,"rating":1})", "!invalid type: integer `5`, expected a string"},
      {R"({"slug":"a","rating":"4"})", "!invalid type: string \"4\", expected f64"},
      {R"({"slug":"a","rating":true})", "!invalid type: boolean `true`, expected f64"},
      {R"({"slug":[],"rating":1})", "!invalid type: sequence, expected a string"},
      {R"({"slug":{},"rating":1})", "!invalid type: map, expected a string"},
      {R"("text")", "!invalid type: string \"text\", expected struct Sample"},
      // Integer ranges: only integers within range.
      {R"({"slug":"a","rating":1,"extra":[{"name":"x","count":4294967295}]})",
       R"({"slug":"a","rating":1.0,"platform":"pc","note":null,"extra":[{"name":"x","count":4294967295}],"tags":[]})"},
      {R"({"slug":"a","rating":1,"extra":[{"name":"x","count":4294967296}]})",
       "!invalid value: integer `4294967296`, expected u32"},
      {R"({"slug":"a","rating":1,"extra":[{"name":"x","count":-1}]})", "!invalid value: integer `-1`, expected u32"},
      {R"({"slug":"a","rating":1,"extra":[{"name":"x","count":1.0}]})",
       "!invalid type: floating point `1.0`, expected u32"},
      // One bad element fails the whole document.
      {R"({"slug":"a","rating":1,"extra":[{"name":"x"},{"count":2}]})", "!missing field `name`"},
      // Array form: fields in declared order, defaulted ones may be left off the end.
      {R"(["a",2])", R"({"slug":"a","rating":2.0,"platform":"pc","note":null,"tags":[]})"},
      {R"(["a",2,"mac",null,[["y",3]],["t"]])",
       R"({"slug":"a","rating":2.0,"platform":"mac","note":null,"extra":[{"name":"y","count":3}],"tags":["t"]})"},
      {R"(["a"])", "!invalid length 1, expected struct Sample with 6 elements"},
      {R"(["a",2,"pc",null,null,[],7])", "!invalid length 7, expected struct Sample with 6 elements"},
      // Malformed text.
      {R"({"slug":"a","rating":1} x)", "!trailing characters at line 1 column 25"},
      {"", "!EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_as_text(c.json), c.expected) << c.json;
}

TEST(Json, WriterFormsFloatsAndSortsGenericObjects) {
  const std::pair<double, const char*> floats[] = {
      {4.0, "4.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e100, "1e+100"}, {123456789.0, "123456789.0"}, {0.0, "0.0"}};
  for (const auto& [d, text] : floats) {
    EXPECT_EQ(dump(Value(d)), text);
    // A whole number keeps its .0 and so stays a floating-point value in the text; reading it back
    // must give exactly the same double.
    EXPECT_EQ(from_value<double>(parse(dump(Value(d)))), d);
  }
  Value generic = parse(R"({"b":1,"a":{"d":[true,null],"c":"x"},"B":2})");
  // Keys of generic objects are sorted by byte value, B before a, unlike those of records, which
  // follow the declared order.
  EXPECT_EQ(dump(generic), R"({"B":2,"a":{"c":"x","d":[true,null]},"b":1})");
  EXPECT_EQ(dump(Value("q\"\\\n\x01é")), "\"q\\\"\\\\\\n\\u0001é\"");
  std::map<std::string, std::uint64_t> m{{"z", 1}, {"a", 18446744073709551615ULL}};
  EXPECT_EQ(write(m), R"({"a":18446744073709551615,"z":1})");
  EXPECT_EQ(write(std::optional<std::string>{}), "null");
}

TEST(Json, ParserKeepsNumbersExactAndRefusesDeepNesting) {
  // These are the smallest signed and the largest unsigned 64-bit integers. 1.5e3 remains a
  // floating-point number although its value is whole, hence 1500.0.
  EXPECT_EQ(dump(parse("[-9223372036854775808, 18446744073709551615, 1.5e3]")),
            "[-9223372036854775808,18446744073709551615,1500.0]");
  // Deep nesting has to end in an Error rather than use up the stack.
  EXPECT_THROW(parse(std::string(100000, '[')), Error);
  EXPECT_THROW(parse("{\"a\":}"), Error);
  EXPECT_THROW(parse("\"\xff\""), Error);  // invalid UTF-8
}

struct Pending {
  std::string version;
  std::optional<std::int64_t> at;
  VZL_JSON_FIELDS(Pending, required("version", &Pending::version), nullable("at", &Pending::at))
};

TEST(Json, NullableFieldMayBeAbsentFromObjectsButNotFromArrays) {
  auto text = [](const char* doc) {
    try {
      return write(read<Pending>(doc));
    } catch (const Error& e) {
      return std::string("!") + e.what();
    }
  };
  EXPECT_EQ(text(R"({"version":"2"})"), R"({"version":"2","at":null})");
  EXPECT_EQ(text(R"({"version":"2","at":null})"), R"({"version":"2","at":null})");
  EXPECT_EQ(text(R"(["2",5])"), R"({"version":"2","at":5})");
  EXPECT_EQ(text(R"(["2",null])"), R"({"version":"2","at":null})");
  // Sample's optional fields may be left off the end of an array; a nullable one may not, so one
  // element is too few here.
  EXPECT_EQ(text(R"(["2"])"), "!invalid length 1, expected struct Pending with 2 elements");
}

TEST(Json, LastValueWinsCollapsesRepeatedKeysAtEveryDepth) {
  // A repeated key is left once, with its last value: a goes from 1 to 3, and x becomes {"y":2}
  // once its own y is collapsed.
  Value v = last_value_wins(parse(R"({"a":1,"b":[{"x":1,"x":{"y":1,"y":2}}],"a":3})"));
  EXPECT_EQ(v.as_object().members.size(), 2u);
  EXPECT_EQ(dump(v), R"({"a":3,"b":[{"x":{"y":2}}]})");
  // dump() sorts its keys, so the place of a is checked on the members: it keeps the position of
  // its first appearance.
  EXPECT_EQ(v.as_object().members.front().first, "a");
}

}  // namespace
}  // namespace vzl::json
