/*
 * Checks ZIP reading and extraction through zip::open and zip::extract_all, comparing extracted
 * files byte for byte with what was packed. Archives come from three sources: command-line tools
 * run over a generated tree, a Python script for unsafe names and links, and ZipWriter for zstd
 * and false headers. Each test works in its own TempDir. Refusals are matched by a fragment of the
 * Error text, and the folder around the output is then inspected for stray files.
 */
#include "engine/zip.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "core/error.hpp"
#include "engine/zip_writer.hpp"
#include "support/files.hpp"
#include "support/recording_handle.hpp"

namespace vzl::engine {
namespace {

namespace fs = std::filesystem;
using testing::ZipItem;
using testing::ZipWriter;

// Compressible text that is the same on each run for a given seed. The loop overshoots by part of
// a word and resize cuts the result to exactly n bytes, so the last word may be incomplete.
std::string words(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"};
  std::string s;
  while (s.size() < n) s += std::string(kWords[rng() % 8]) + (rng() % 7 == 0 ? "\n" : " ");
  s.resize(n);
  return s;
}

// Bytes a compressor can hardly shrink: each character keeps the low 8 bits of one generator draw.
// The seed fixes the result, so a failure can be reproduced.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Over 64 KiB with matches only a window beyond 32 KiB can reach (a block of
// noise repeated 48 KiB later) and a run longer than deflate's longest match.
std::string long_distance_content() {
  // The second copy of block starts 49152 bytes after the first: outside deflate's 32768-byte
  // window, inside the 64 KiB one of Deflate64. The parts add up to 60 + 48 + 48 + 100 + 30 = 286
  // KiB.
  std::string block = noise(48 * 1024, 7);
  return words(60 * 1024, 1) + block + block + std::string(100 * 1024, '\0') + words(30 * 1024, 2);
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the caller
// can open the file at once. The parent folder must already exist, since ofstream does not create
// it.
void write_bytes(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// The source tree every tool packs.
void make_tree(const fs::path& src) {
  // The four files cover different paths: large mixed content, a nested folder, a file of zero
  // bytes and an executable mode.
  testing::put_file(src / "big.bin", long_distance_content());
  testing::put_file(src / "sub/dir/text.txt", words(20000, 3));
  testing::put_file(src / "empty.txt", "");
  testing::put_file(src / "run.sh", "#!/bin/sh\necho hi\n", 0755);
}

// Walks src and looks up each regular file under out by its relative path, so it proves that
// nothing is lost or altered; additional files in out are not looked for. A failed ASSERT_TRUE
// leaves only this helper, not the calling test.
void expect_same_tree(const fs::path& src, const fs::path& out) {
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (!e.is_regular_file()) continue;
    fs::path rel = fs::relative(e.path(), src);
    ASSERT_TRUE(fs::is_regular_file(out / rel)) << rel;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of kilobytes of binary
    // data; only the path is reported.
    EXPECT_TRUE(testing::slurp(e.path()) == testing::slurp(out / rel)) << rel << " differs";
  }
}

// The result refers to an element reached through the archive, so the archive must outlive it. An
// absent name throws, which GoogleTest reports as a failed test.
const zip::Entry& entry_named(const zip::Archive& a, const std::string& name) {
  for (const auto& e : a.entries())
    if (e.name == name) return e;
  throw std::runtime_error("no entry " + name);
}

// One row of the tool table. The command needs one {A}, and method is the number expected for
// big.bin.
struct ToolCase {
  const char* name;
  const char* command;  // run inside the source tree; {A} is the archive
  std::uint16_t method;
};

TEST(ZipExtract, EveryMethodExtractsItsToolMadeFixtureByteForByte) {
  // The Python code sits inside a double-quoted shell argument, so it uses single quotes
  // throughout. Its newlines and indentation are part of the program.
  const std::string py_lzma =
      "python3 -c \"import zipfile,os\nz=zipfile.ZipFile('{A}','w',zipfile.ZIP_LZMA)\n"
      "for r,_,fs in os.walk('.'):\n  for f in fs: z.write(os.path.join(r,f),os.path.relpath(os.path.join(r,f)))\n"
      "z.close()\"";
  const ToolCase cases[] = {
      {"zip stored", "zip -q -r -X -0 {A} .", 0},
      {"zip deflate", "zip -q -r -X {A} .", 8},
      {"zip bzip2", "zip -q -r -X -Z bzip2 {A} .", 12},
      {"zip zip64", "zip -q -r -X -fz {A} .", 8},
      {"7z deflate64", "7z a -bd -tzip -mm=Deflate64 {A} . >/dev/null", 9},
      {"7z lzma", "7z a -bd -tzip -mm=LZMA {A} . >/dev/null", 14},
      {"7z xz", "7z a -bd -tzip -mm=xz {A} . >/dev/null", 95},
      {"7z bzip2", "7z a -bd -tzip -mm=BZip2 {A} . >/dev/null", 12},
      {"python lzma with end marker", py_lzma.c_str(), 14},
  };
  testing::TempDir tmp;
  make_tree(tmp.path / "src");
  int n = 0;
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter moves on here, so the first case writes tool0.zip and extracts into out1. The
    // archives lie beside src, not in it, so a later command does not pack an earlier archive.
    fs::path archive = tmp.path / ("tool" + std::to_string(n++) + ".zip");
    std::string cmd = c.command;
    // Swaps the three characters {A} for the path. A command without the placeholder would make
    // replace throw out_of_range, because find returns npos.
    cmd.replace(cmd.find("{A}"), 3, archive.string());
    ASSERT_EQ(testing::run_shell("cd '" + (tmp.path / "src").string() + "' && " + cmd), 0);
    zip::Archive a = zip::open(archive);
    // Proves that the tool really used the method under test. Only big.bin is asked, because tools
    // may store tiny or empty files uncompressed.
    EXPECT_EQ(entry_named(a, "big.bin").method, c.method);
    fs::path out = tmp.path / ("out" + std::to_string(n));
    fs::create_directories(out);
    zip::extract_all(a, out);
    expect_same_tree(tmp.path / "src", out);
    EXPECT_EQ(testing::mode_of(out / "run.sh"), 0755u);
  }
}

TEST(ZipExtract, ZstdEntriesAndZip64RecordsOfOurOwnWriter) {
  testing::TempDir tmp;
  std::string big = long_distance_content();
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64);
    fs::path archive = tmp.path / (zip64 ? "z64.zip" : "z.zip");
    // The entry "e" holds no data, but with method 93 it still carries a small zstd frame, so
    // empty output must come from real decoding.
    write_bytes(archive, ZipWriter::write({{"a/big.bin", big, 93}, {"b.txt", "plain", 0}, {"e", "", 93}}, zip64));
    fs::path out = tmp.path / (zip64 ? "out64" : "out");
    fs::create_directories(out);
    zip::Archive a = zip::open(archive);
    ASSERT_EQ(a.entries().size(), 3u);
    // Index 0 relies on entries() keeping the order in which the writer listed the items.
    EXPECT_EQ(a.entries()[0].method, 93);
    zip::extract_all(a, out);
    EXPECT_TRUE(testing::slurp(out / "a/big.bin") == big);
    EXPECT_EQ(testing::slurp(out / "b.txt"), "plain");
    EXPECT_EQ(testing::slurp(out / "e"), "");
  }
}

TEST(ZipExtract, ReplacesFilesKeepsLinksInsideAndMasksModes) {
  testing::TempDir tmp;
  fs::path src = tmp.path / "src", out = tmp.path / "out";
  testing::put_file(src / "bin/tool", "#!/bin/sh\n", 0755);
  testing::put_file(src / "data/file.txt", "new content");
  testing::put_file(src / "setuid", "x", 04755);
  // Link targets count from the link's own folder: bin/ plus ../data/file.txt stays inside the
  // tree.
  fs::create_symlink("../data/file.txt", src / "bin/link");
  fs::create_symlink("data", src / "dirlink");
  // The -y flag stores links as links; without it zip would follow them and pack the contents of
  // their targets.
  ASSERT_EQ(testing::run_shell("cd '" + src.string() + "' && zip -q -r -y -X ../a.zip ."), 0);

  // What an earlier install left: an old read-only file, and a link where a
  // file goes that points outside (it must be replaced, not written through).
  testing::put_file(out / "data/file.txt", "old", 0444);
  testing::put_file(tmp.path / "outside.txt", "keep");
  fs::create_directories(out / "bin");
  fs::create_symlink(tmp.path / "outside.txt", out / "setuid");

  zip::extract_all(zip::open(tmp.path / "a.zip"), out);
  EXPECT_EQ(testing::slurp(out / "data/file.txt"), "new content");
  EXPECT_EQ(testing::slurp(tmp.path / "outside.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(out / "setuid"));
  // Packed as 04755, extracted as 0755: the setuid bit is dropped and the permission bits stay.
  EXPECT_EQ(testing::mode_of(out / "setuid"), 0755u);
  EXPECT_EQ(testing::mode_of(out / "bin/tool"), 0755u);
  ASSERT_TRUE(fs::is_symlink(out / "bin/link"));
  EXPECT_EQ(fs::read_symlink(out / "bin/link"), "../data/file.txt");
  EXPECT_EQ(testing::slurp(out / "bin/link"), "new content");
  EXPECT_EQ(fs::read_symlink(out / "dirlink"), "data");
}

TEST(ZipExtract, ManyFilesExtractInParallel) {
  testing::TempDir tmp;
  // Sizes run from 5000 to 5063 bytes with a different seed each, so content written to the wrong
  // file shows up. Stored and zstd entries alternate, and no entry exists for the folder "f"
  // itself.
  std::vector<ZipItem> items;
  for (int i = 0; i < 64; ++i)
    items.push_back({"f/" + std::to_string(i), words(5000 + i, i), static_cast<std::uint16_t>(i % 2 ? 93 : 0)});
  write_bytes(tmp.path / "a.zip", ZipWriter::write(items));
  fs::create_directories(tmp.path / "out");
  zip::extract_all(zip::open(tmp.path / "a.zip"), tmp.path / "out");
  for (const auto& it : items) EXPECT_EQ(testing::slurp(tmp.path / "out" / it.name), it.data) << it.name;
}

// Hostile archives: each is refused, and nothing lands outside the folder.
TEST(ZipExtract, HostileArchivesAreRefusedWithNothingOutside) {
  struct PyCase {
    const char* name;
    const char* entries;  // python list of (name, data, is_link)
    const char* error;
  };
  // The backslash case is unescaped twice, by C++ and then by Python, and ends as a single
  // backslash in the entry name. For l2, the text l1/.. seems to stay inside, but l1 leads to the
  // folder itself, so .. from there is its parent.
  const PyCase py_cases[] = {
      {"parent path", "[('../evil.txt', 'x', 0)]", "unsafe path in archive: ../evil.txt"},
      {"absolute path", "[('/tmp/vzl-evil-abs.txt', 'x', 0)]", "unsafe path in archive"},
      {"climbing path", "[('a/../../evil.txt', 'x', 0)]", "unsafe path in archive"},
      {"backslash path", "[('..\\\\evil.txt', 'x', 0)]", "unsafe path in archive"},
      {"link out by text", "[('ok.txt', 'fine', 0), ('link', '../evil.txt', 1)]", "symbolic link points outside"},
      {"absolute link", "[('link', '/etc', 1)]", "symbolic link points outside"},
      {"link out through a link", "[('l1', '.', 1), ('l2', 'l1/..', 1)]", "symbolic link points outside"},
      {"link out through a link, then a refused one", "[('l1', '.', 1), ('l2', 'l1/..', 1), ('l3', '../x', 1)]",
       "symbolic link points outside the folder: l3"},
      {"file behind a link", "[('d', '../evil', 1), ('d/evil.txt', 'x', 0)]", "symbolic link points outside"},
  };
  std::string big(1 << 20, 'z');
  struct OwnCase {
    const char* name;
    std::vector<ZipItem> items;
    const char* error;
  };
  // Each row breaks one promise of the headers. The bomb declares 1000 bytes but unpacks to
  // 1048576; "short" declares 10 and holds 3; "two" points at the local header of "one", so both
  // claim the same bytes.
  const OwnCase own_cases[] = {
      {"bomb beyond its declared size", {ZipItem("bomb", big, 93).lie_size(1000)}, "larger than its declared size"},
      {"shorter than declared", {ZipItem("short", "abc").lie_size(10)}, "shorter than its declared size"},
      {"crc mismatch", {ZipItem("crc", "hello", 93).lie_crc(0x12345678)}, "CRC-32"},
      {"overlapping entries", {ZipItem("one", big, 93), ZipItem("two", big, 93).share_data_of(0)}, "overlap"},
  };
  testing::TempDir tmp;
  // The temporary folder may hold only names starting with "out" and .zip or .py files, so an
  // escaped evil.txt fails the check. Links are forbidden inside out as well, even those listed
  // before the refused entry.
  auto check_outside = [&](const fs::path& out) {
    for (const auto& e : fs::directory_iterator(tmp.path))
      EXPECT_TRUE(e.path().filename().string().rfind("out", 0) == 0 || e.path().extension() == ".zip" ||
                  e.path().extension() == ".py")
          << e.path();
    EXPECT_FALSE(fs::exists("/tmp/vzl-evil-abs.txt"));
    for (const auto& e : fs::recursive_directory_iterator(out)) EXPECT_FALSE(e.is_symlink()) << e.path();
  };
  // Extraction fails with a text holding `error`, and nothing lands outside `out`.
  auto expect_refused = [&](const fs::path& archive, const fs::path& out, const std::string& error) {
    fs::create_directories(out);
    // Opening and extracting share the try block, so a refusal may come from either. Another
    // exception type is not caught and fails the test.
    try {
      zip::extract_all(zip::open(archive), out);
      ADD_FAILURE() << "extracted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
    check_outside(out);
  };
  // One Python run writes every archive of the first table.
  {
    // The enclosing block closes the stream, so the script is complete on disk before python3
    // reads it.
    std::ofstream script(tmp.path / "make.py");
    // System 3 means Unix, which makes the upper 16 bits of external_attr a file mode: 0o120777
    // marks a link, 0o100644 a regular file. For a link, the data is its target.
    script << "import zipfile\ndef make(path, entries):\n    z = zipfile.ZipFile(path, 'w')\n"
           << "    for name, data, link in entries:\n        i = zipfile.ZipInfo(name)\n        i.create_system = 3\n"
           << "        i.external_attr = (0o120777 if link else 0o100644) << 16\n        z.writestr(i, data)\n"
           << "    z.close()\n";
    for (std::size_t i = 0; i < std::size(py_cases); ++i)
      script << "make(r'" << (tmp.path / ("py" + std::to_string(i) + ".zip")).string() << "', " << py_cases[i].entries
             << ")\n";
  }
  ASSERT_EQ(testing::run_shell("python3 '" + (tmp.path / "make.py").string() + "'"), 0);
  // The count runs on through both tables: the nine Python cases use 0 to 8 and the first
  // ZipWriter case starts at 9, so no two cases share an output folder.
  int n = 0;
  for (const PyCase& c : py_cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = tmp.path / ("py" + std::to_string(n) + ".zip"), out = tmp.path / ("out" + std::to_string(n));
    ++n;
    expect_refused(archive, out, c.error);
  }
  for (const OwnCase& c : own_cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = tmp.path / ("own" + std::to_string(n) + ".zip"), out = tmp.path / ("out" + std::to_string(n));
    ++n;
    write_bytes(archive, ZipWriter::write(c.items));
    expect_refused(archive, out, c.error);
    // Asked only of this table, where each archive consists of bad entries. A Python archive can
    // also hold a good one, such as ok.txt.
    EXPECT_TRUE(fs::is_empty(out)) << "a refused entry left its file";
  }
}

TEST(ZipOpen, RefusesWhatIsNotAZipArchive) {
  testing::TempDir tmp;
  write_bytes(tmp.path / "text.zip", words(1000, 9));
  write_bytes(tmp.path / "empty.zip", "");
  std::string good = ZipWriter::write({{"a", "data", 0}});
  // The end record is 22 bytes long, so cutting 30 removes it together with the last 8 bytes of
  // the central directory.
  write_bytes(tmp.path / "cut.zip", good.substr(0, good.size() - 30));
  for (const char* name : {"text.zip", "empty.zip", "cut.zip"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(zip::open(tmp.path / name), Error);
  }
  EXPECT_THROW(zip::open(tmp.path / "missing.zip"), Error);
}

}  // namespace
}  // namespace vzl::engine
