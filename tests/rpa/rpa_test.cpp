/*
 * Checks how one member is read out of an archive. A single python3 run builds the archives from
 * the rows' expressions, then `read_entry` is asked for one member of each. Absent members,
 * damaged archives and refused ones all come back as nothing, so a row proves that no content was
 * returned but not why. Separate tests bound the memory a large index may cost, make sure a named
 * pipe does not block, and pin the name normalising, which throws on invalid UTF-8.
 */
#include "rpa/rpa.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "rpa/archive_fixture.hpp"
#include "support/memory.hpp"

namespace vzl::rpa {
namespace {

using test::bytes_of;

// `name` is only the label in failure messages. `content` left empty means that nothing may come
// back, which differs from a member with no bytes.
struct Case {
  const char* name;
  const char* archive;  // Python expression; null writes no file
  const char* member;
  std::optional<std::string> content;
};

// Placed once ahead of the rows' save calls, so they share these values and helpers. F holds two
// names that differ only in case, to show which one wins. A record's length counts its prefix:
// prefixes(4) turns (o, 4, _) into (o, 8, b"pppp"), and m07 reads as "pppp" plus the 4 stored
// bytes. `loop` puts a list inside itself, and `deep` nests 300 lists, more than the 256 levels
// the pickle tests accept.
const char* const python_setup = R"PY(
F = {"images/eileen.png": b"eileen-picture", "A.png": b"upper-A", "a.png": b"lower-a"}
G = {"good.png": b"good-bytes", "bad.png": b"bad-bytes"}
def loop(idx):
    l = []
    l.append(l)
    idx["loop"] = l
M = {"m%02d" % i: b"body" for i in range(20)}
def prefixes(size, shared=True):
    """Gives every record a prefix of `size` bytes: one value they all share
    (pickled once, then through the memo), or one of its own each."""
    one = b"p" * size
    def edit(idx):
        for k in idx:
            o, n, _ = idx[k][0]
            idx[k] = [(o, n + size, one if shared else (k.encode() * size)[:size])]
    return edit
def deep(idx):
    sys.setrecursionlimit(100000)
    v = "x"
    for _ in range(300):
        v = [v]
    idx["deep"] = v
)PY";

// Several rows sit just beside a limit. A line feed at byte 63 is accepted and one at byte 64 is
// not, so the header line may take 64 bytes with its line feed. The key "1%016x" has 17 hex
// digits, one more than 64 bits hold. Twenty prefixes of 52429 bytes make 1048580, four more than
// 1 MiB, while the shared one is over by a single byte. Rows that shift offsets or lengths mostly
// use key=None, so the numbers in the index are the plain ones.
const std::vector<Case> cases = {
    // Protocols, keys and headers
    {"protocol 3, keyed, bytes prefix", "rpa(F, prefix=4)", "images/eileen.png", "eileen-picture"},
    {"protocol 4", "rpa(F, proto=4, prefix=4)", "images/eileen.png", "eileen-picture"},
    {"protocol 5", "rpa(F, proto=5, prefix=4)", "images/eileen.png", "eileen-picture"},
    {"protocol 2, text prefix", "rpa(F, proto=2, prefix=4, text_prefix=True)", "images/eileen.png", "eileen-picture"},
    {"protocol 2 pickles bytes through a global", "rpa(F, proto=2, prefix=4)", "images/eileen.png", std::nullopt},
    {"two-token header: key 0", "rpa(F, key=None)", "images/eileen.png", "eileen-picture"},
    {"CR LF line end", "rpa(F, eol=b'\\r\\n')", "images/eileen.png", "eileen-picture"},
    {"tokens after the third ignored", "rpa(F, head=lambda w, k: b'RPA-3.0 %x %x more tokens\\n' % (w, k))", "a.png",
     "lower-a"},
    {"plus sign, upper case, leading zeros",
     "rpa(F, head=lambda w, k: b'RPA-3.0 +%X 000000000000000000%x\\n' % (w, k))", "a.png", "lower-a"},
    {"no-break space separates tokens", "rpa(F, head=lambda w, k: ('RPA-3.0\\u00a0%x\\u00a0%x\\n' % (w, k)).encode())",
     "a.png", "lower-a"},
    {"line feed at byte 63", "rpa(F, room=64, head=lambda w, k: (b'RPA-3.0 %x %x' % (w, k)).ljust(63) + b'\\n')",
     "a.png", "lower-a"},
    {"line feed at byte 64", "rpa(F, room=80, head=lambda w, k: (b'RPA-3.0 %x %x' % (w, k)).ljust(64) + b'\\n')",
     "a.png", std::nullopt},
    {"0x prefix", "rpa(F, head=lambda w, k: b'RPA-3.0 0x%x %x\\n' % (w, k))", "a.png", std::nullopt},
    {"lone plus", "rpa(F, head=lambda w, k: b'RPA-3.0 + %x\\n' % k)", "a.png", std::nullopt},
    {"key over 64 bits", "rpa(F, head=lambda w, k: b'RPA-3.0 %x 1%016x\\n' % (w, k))", "a.png", std::nullopt},
    {"one token", "rpa(F, head=lambda w, k: b'RPA-3.0\\n')", "a.png", std::nullopt},
    {"header not UTF-8", "rpa(F, head=lambda w, k: b'RPA\\xff %x %x\\n' % (w, k))", "a.png", std::nullopt},
    // Names
    {"backslash and case", "rpa(F)", "Images\\Eileen.PNG", "eileen-picture"},
    {"a.png replaces A.png", "rpa(F)", "A.PNG", "lower-a"},
    {"full lower-case mapping", "rpa({'\\u0130.png': b'dotted'})", "i\xcc\x87.png", "dotted"},
    {"leading ./ is kept", "rpa(F)", "./a.png", std::nullopt},
    {"absent member", "rpa(F)", "b.png", std::nullopt},
    // Records
    {"length equal to prefix: prefix alone", "rpa({'p': b'abcd'}, prefix=4)", "p", "abcd"},
    {"prefix of another type is empty",
     "rpa({'p': b'abcdef'}, key=None, prefix=2, edit=patch('p', lambda o, n, p: (o, n - 2, None)))", "p", "cdef"},
    {"extra tuple items and list elements ignored",
     "rpa(G, edit=lambda i: i.update({'good.png': [i['good.png'][0] + ('x',), 'y']}))", "good.png", "good-bytes"},
    {"prefix longer than length",
     "rpa({'p': b'abcdef'}, key=None, prefix=4, edit=patch('p', lambda o, n, p: (o, 3, p)))", "p", std::nullopt},
    {"range past the end", "rpa(G, key=None, edit=patch('good.png', lambda o, n, p: (o, n + 10**6, p)))", "good.png",
     std::nullopt},
    {"offset past the end", "rpa(G, key=None, edit=patch('good.png', lambda o, n, p: (o + 10**6, n, p)))", "good.png",
     std::nullopt},
    {"integer over 64 bits: skipped", "rpa(G, edit=patch('bad.png', lambda o, n, p: (2**64 + o, n, p)))", "bad.png",
     std::nullopt},
    {"integer over 64 bits: others read", "rpa(G, edit=patch('bad.png', lambda o, n, p: (2**64 + o, n, p)))",
     "good.png", "good-bytes"},
    {"byte-string name skipped", "rpa(G, edit=lambda i: i.update({b'raw.png': i.pop('bad.png')}))", "raw.png",
     std::nullopt},
    {"a prefix shared by many records", "rpa(M, key=None, edit=prefixes(4))", "m07", "ppppbody"},
    {"one shared prefix above 1 MiB", "rpa(M, key=None, edit=prefixes((1 << 20) + 1))", "m07", std::nullopt},
    {"prefixes of their own adding up past 1 MiB", "rpa(M, key=None, edit=prefixes(52429, shared=False))", "m07",
     std::nullopt},
    {"short tuple skipped", "rpa(G, edit=patch('bad.png', lambda o, n, p: (o, n)))", "bad.png", std::nullopt},
    // Index shape and hostile archives
    {"top value a list", "rpa(G, raw=lambda b: pickle.dumps([1, 2], 3))", "good.png", std::nullopt},
    {"recursive structure", "rpa(G, edit=loop)", "good.png", std::nullopt},
    {"nested too deeply", "rpa(G, edit=deep)", "good.png", std::nullopt},
    {"global object", "rpa(G, edit=lambda i: i.update(odd=[(0, 1, OrderedDict())]))", "good.png", std::nullopt},
    {"huge declared string", "rpa(G, raw=lambda b: b'\\x80\\x04}\\x8d' + struct.pack('<Q', 1 << 62) + b'abc')",
     "good.png", std::nullopt},
    {"bytes after the pickle ignored", "rpa(G, raw=lambda b: b + bytes(1 << 20))", "good.png", "good-bytes"},
    {"inflated index over the limit", "rpa(G, raw=lambda b: b + bytes(65 << 20))", "good.png", std::nullopt},
    {"truncated pickle", "rpa(G, raw=lambda b: b[:-3])", "good.png", std::nullopt},
    {"truncated zlib stream", "rpa(G)[:-6]", "good.png", std::nullopt},
    {"bytes after the zlib stream ignored", "rpa(G, tail=b'junk')", "good.png", "good-bytes"},
    {"index offset past the end", "rpa(G, head=lambda w, k: b'RPA-3.0 %x %x\\n' % (w + 10**6, k))", "good.png",
     std::nullopt},
    {"empty file", "b''", "good.png", std::nullopt},
    {"missing file", nullptr, "good.png", std::nullopt},
};

TEST(RpaReadEntry, Cases) {
  test::TempDir dir;
  std::string py = python_setup;
  // Files are named by row index. A row without an archive writes nothing but keeps its number, so
  // its path does not exist when it is read.
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (cases[i].archive) py += "save('" + std::to_string(i) + ".rpa', " + cases[i].archive + ")\n";
  test::run_python(dir.path, py);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::optional<Bytes> expected;
    // Left empty for refused rows. Comparing optionals keeps "nothing returned" apart from
    // "returned zero bytes".
    if (c.content) expected = bytes_of(*c.content);
    EXPECT_EQ(read_entry(dir.path / (std::to_string(i) + ".rpa"), c.member), expected) << c.name;
  }
}

// The refusal alone would not show how it was reached, so the peak memory is measured too: an
// index can be refused after its prefixes have already been copied for each record.
TEST(RpaReadEntry, AHugePrefixSharedThroughTheMemoIsNeitherCopiedNorKept) {
  // A 58 KB archive: one 60 MB prefix that 20 records name through the pickle's memo.
  test::TempDir dir;
  // 60 * 10**6 bytes is about 57 MiB, far above the 1 MiB that the prefix rows of the table allow.
  test::run_python(dir.path,
                   std::string(python_setup) + "save('a.rpa', rpa(M, key=None, edit=prefixes(60 * 10**6)))\n");
  // The lambda reduces the result to a word, so no member content is carried out of the measured
  // call.
  const auto m = testing::measure_memory([&] { return read_entry(dir.path / "a.rpa", "m07") ? "read" : "refused"; });
  EXPECT_EQ(m.result, "refused");
  // The inflated index and its decoded values, each about 60 MB, and nothing per record.
  EXPECT_LT(m.peak_growth, 400 * testing::MiB);
}

// Opening a pipe for reading normally waits for a writer, and none ever comes here. A plain
// blocking open would hang the test instead of failing it.
TEST(RpaReadEntry, PipeIsNotWaitedOn) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path / "images.rpa").c_str(), 0644), 0);
  EXPECT_EQ(read_entry(dir.path / "images.rpa", "a.png"), std::nullopt);
}

// Each backslash becomes one slash and nothing else about the path is tidied: "./" and doubled
// slashes stay, so "./a.png" and "a.png" remain different names. Lower-casing follows the full
// Unicode rules, where the result can be longer than the input and a sigma at the end of a word
// gets its own form, so it cannot go one code point at a time.
TEST(RpaNorm, Forms) {
  const std::pair<const char*, const char*> forms[] = {
      {"Images\\Eileen.PNG", "images/eileen.png"},
      {"./A//B\\\\c", "./a//b//c"},
      {"\xc4\xb0", "i\xcc\x87"},                                     // U+0130: two code points
      {"\xce\xa3\xce\x91\xce\xa3/x", "\xcf\x83\xce\xb1\xcf\x82/x"},  // final sigma
      {"", ""},
  };
  for (const auto& [in, out] : forms) EXPECT_EQ(norm(in), out) << in;
  // The byte FF never occurs in UTF-8, so the name is rejected rather than passed through or
  // repaired.
  EXPECT_THROW(norm("a\xff"), Error);
}

}  // namespace
}  // namespace vzl::rpa
