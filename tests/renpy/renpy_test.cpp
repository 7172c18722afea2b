/*
 * Checks how a game's version is read from its script archive, and how the zlib helper treats the
 * end of a stream. Python expressions build the archives, sound or damaged, in numbered folders,
 * and config_version is then run on each folder. Damage that leaves no version must give an empty
 * result, not an exception or a hang.
 */
#include "renpy/renpy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "rpa/archive_fixture.hpp"

namespace vzl::renpy {
namespace {

// An empty version means that config_version must find none.
struct Case {
  const char* name;
  const char* archive;  // Python expression of game/scripts.rpa; null writes none
  std::optional<std::string> version;
};

// V makes a script member that defines the given version. cut overwrites bytes in place and keeps
// the length, so everything behind the change stays at its offset.
const char* const python_setup = R"PY(
def V(version):
    return rpyc('define config.version = "%s"' % version)
def cut(data, at, new):
    return data[:at] + new + data[at + len(new):]
)PY";

const std::vector<Case> cases = {
    {"options script", "rpa({'script.rpyc': rpyc('x'), 'options.rpyc': V('1.2.3')})", "1.2.3"},
    {"two-token header, protocol 2, text prefix",
     "rpa({'game/options.rpyc': V('0.12.3')}, key=None, proto=2, prefix=6, text_prefix=True)", "0.12.3"},
    {"prefix reaching into the slot table", "rpa({'options.rpyc': V('1.0')}, proto=5, prefix=16)", "1.0"},
    {"line feed beyond byte 63",
     "rpa({'options.rpyc': V('1.0')}, room=200, head=lambda w, k: (b'RPA-3.0 %x %x' % (w, k)).ljust(150) + b'\\n')",
     "1.0"},
    {"translation skipped", "rpa({'options.rpyc': V('1.0'), 'tl/french/options.rpyc': V('2.0')})", "1.0"},
    {"/tl/ never a candidate", "rpa({'game/tl/french/options.rpyc': V('2.0'), 'zz/options.rpyc': V('3.0')})", "3.0"},
    {"screens options only", "rpa({'screens_options.rpyc': V('1.0')})", std::nullopt},
    {"byte-string name", "rpa({b'options.rpyc': V('1.0')})", std::nullopt},
    {"Options.rpyc sorts first", "rpa({'options.rpyc': V('2.0'), 'Options.rpyc': V('1.0')})", "1.0"},
    {"entry without a record passed over",
     "rpa({'a/options.rpyc': V('1.0'), 'b/options.rpyc': V('2.0')}, edit=lambda i: i.update({'a/options.rpyc': []}))",
     "2.0"},
    {"chosen offset over 64 bits",
     "rpa({'a/options.rpyc': V('1.0'), 'b/options.rpyc': V('2.0')}, edit=patch('a/options.rpyc', lambda o, n, p: (o + "
     "2**64, n, p)))",
     std::nullopt},
    {"member past the end",
     "rpa({'options.rpyc': V('1.0')}, key=None, edit=patch('options.rpyc', lambda o, n, p: (o, n + 99, p)))",
     std::nullopt},
    {"older layout without magic", "rpa({'options.rpyc': zlib.compress(pickle.dumps('v = \"1.0\"', 2))})",
     std::nullopt},
    {"container too short", "rpa({'options.rpyc': b'RENPY RPC2' + bytes(11)})", std::nullopt},
    {"last slot 1 counts", "rpa({'options.rpyc': rpyc('\"9.9\"', '\"1.2\"', slots=[(1, 0), (2, 0), (1, 1)])})", "1.2"},
    {"slot 0 ends the table", "rpa({'options.rpyc': rpyc('\"9.9\"', '\"1.2\"', slots=[(1, 0), (0, 0), (1, 1)])})",
     "9.9"},
    {"no slot 1", "rpa({'options.rpyc': rpyc('\"9.9\"', slots=[(2, 0)])})", std::nullopt},
    {"slot past the member", "rpa({'options.rpyc': cut(V('1.0'), 18, struct.pack('<I', 10**6))})", std::nullopt},
    {"corrupt slot data", "rpa({'options.rpyc': cut(V('1.0'), 34, b'\\0\\0')})", std::nullopt},
    {"x1.0 rejected, 2.0 taken", "rpa({'options.rpyc': rpyc('a = \"x1.0\"; b = \"2.0\"')})", "2.0"},
    {"1. .5 and 3 rejected", "rpa({'options.rpyc': rpyc('\"1.\" \".5\" \"3\"')})", std::nullopt},
    {"closing quote opens the next run", "rpa({'options.rpyc': rpyc(b'\"x\"1.5\"')})", "1.5"},
    {"quoted version at the very end", "rpa({'options.rpyc': rpyc(b'\"1.2\"')})", "1.2"},
    {"no closing quote", "rpa({'options.rpyc': rpyc(b'version \"1.2')})", std::nullopt},
    {"index offset past the end",
     "rpa({'options.rpyc': V('1.0')}, head=lambda w, k: b'RPA-3.0 %x %x\\n' % (w + 10**6, k))", std::nullopt},
    {"no line feed", "b'RPA-3.0 22'", std::nullopt},
    {"corrupt index", "rpa({'options.rpyc': V('1.0')})[:-6]", std::nullopt},
    {"no archive", nullptr, std::nullopt},
};

TEST(RenpyConfigVersion, Cases) {
  test::TempDir dir;
  std::string py = python_setup;
  // All archives are made by a single Python run, with one generated line per case, such as
  // save('0/game/scripts.rpa', ...). The index serves as folder name, so cases can be added or
  // moved freely. A null archive adds no line.
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (cases[i].archive) py += "save('" + std::to_string(i) + "/game/scripts.rpa', " + cases[i].archive + ")\n";
  test::run_python(dir.path, py);
  // Both loops must number the cases alike, since the index is the only tie between an archive and
  // its expected version.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(config_version(dir.path / std::to_string(i)), cases[i].version) << cases[i].name;
}

// A pipe or a device in the archive's place is not waited on or read.
TEST(RenpyConfigVersion, NonRegularArchives) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path / "pipe" / "game");
  // Opening a pipe for reading normally blocks until a writer appears, and none ever does here, so
  // a plain open would hang the test.
  ASSERT_EQ(::mkfifo((dir.path / "pipe" / "game" / "scripts.rpa").c_str(), 0644), 0);
  std::filesystem::create_directories(dir.path / "zero" / "game");
  // This device never reaches an end, and it sits behind a link, so the file type has to be judged
  // on the link's target.
  std::filesystem::create_symlink("/dev/zero", dir.path / "zero" / "game" / "scripts.rpa");
  for (const char* name : {"pipe", "zero"}) EXPECT_EQ(config_version(dir.path / name), std::nullopt) << name;
}

TEST(RenpyZlib, StreamEnds) {
  test::TempDir dir;
  // The five bytes of "after" stand behind a complete stream and must be ignored, not treated as
  // an error.
  test::run_python(dir.path, "save('z', zlib.compress(b'hello') + b'after')\n");
  const auto data = test::read_file(dir.path / "z");
  EXPECT_EQ(zlib_decompress(data), test::bytes_of("hello"));
  // Dropping 9 bytes removes "after" and the 4-byte checksum that closes a zlib stream. All of the
  // compressed text is still there, yet a stream without its proper end is refused.
  EXPECT_EQ(zlib_decompress(std::span(data).first(data.size() - 9)), std::nullopt);
  // Empty input holds no stream at all, so it gives no value, which differs from a stream that
  // unpacks to zero bytes.
  EXPECT_EQ(zlib_decompress({}), std::nullopt);
}

}  // namespace
}  // namespace vzl::renpy
