/*
 * Checks the file digest and the JSON form of manifest file lists. Digests are compared with known
 * values and with the sha256sum tool, and a folder, a missing file and a pipe must raise an error.
 * File lists are written, read back and compared, then malformed ones must make the reader throw.
 */
#include "engine/download.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "engine/manifest.hpp"
#include "support/files.hpp"
#include "support/recording_handle.hpp"

namespace vzl::engine {
namespace {

using manifest::DeltaEntry;
using manifest::FileEntry;

TEST(Sha256File, DigestsWholeContentAcrossReadBoundaries) {
  testing::TempDir tmp;
  testing::put_file(tmp.path / "empty");
  testing::put_file(tmp.path / "abc", "abc");
  // 200,000 bytes of 'a': spans several reads.
  testing::put_file(tmp.path / "big", std::string(200000, 'a'));
  EXPECT_EQ(download::sha256_file(tmp.path / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(download::sha256_file(tmp.path / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The system tool supplies the expected digest; cut keeps its 64 hex digits and ends the line,
  // hence the added newline below.
  testing::run_shell("sha256sum '" + (tmp.path / "big").string() + "' | cut -c1-64 > '" +
                     (tmp.path / "big.sum").string() + "'");
  EXPECT_EQ(download::sha256_file(tmp.path / "big") + "\n", testing::slurp(tmp.path / "big.sum"));
}

TEST(Sha256File, FailsWithTheSystemErrorForFoldersAndMissingFiles) {
  testing::TempDir tmp;
  EXPECT_THROW(
      {
        try {
          // A folder can be opened for reading; it is the read that fails with error 21. The text
          // is checked here and the exception passed on, because EXPECT_THROW needs to see it.
          download::sha256_file(tmp.path);
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "Is a directory (os error 21)");
          throw;
        }
      },
      Error);
  EXPECT_THROW(download::sha256_file(tmp.path / "missing"), Error);
}

// A pipe swapped in for a game file is refused at once instead of waited on.
TEST(Sha256File, RefusesAPipeWithoutWaiting) {
  testing::TempDir tmp;
  // No process writes to the pipe, so a plain blocking open for reading would never return.
  ASSERT_EQ(::mkfifo((tmp.path / "pipe").c_str(), 0644), 0);
  EXPECT_THROW(download::sha256_file(tmp.path / "pipe"), Error);
}

TEST(FileEntryJson, WritesDeclaredOrderAndLeavesOutAbsentDeltas) {
  // No deltas and an empty list of deltas differ: the first leaves the key out, the second writes
  // [].
  std::vector<FileEntry> files = {
      {"a/b.txt", 3, "ab", std::nullopt},
      {"c", 0, "", std::vector<DeltaEntry>{{"old", "patches/c", 7}}},
      {"d", 1, "x", std::vector<DeltaEntry>{}},
  };
  std::string text = manifest::write_files(files);
  EXPECT_EQ(text,
            R"([{"path":"a/b.txt","size":3,"sha256":"ab"},)"
            R"({"path":"c","size":0,"sha256":"","deltas":[{"fromSha256":"old","patchUrl":"patches/c","patchSize":7}]},)"
            R"({"path":"d","size":1,"sha256":"x","deltas":[]}])");
  EXPECT_EQ(manifest::read_files(text + " \n"), files);
  // Reading takes keys in any order, treats null deltas as absent and skips an unknown key.
  EXPECT_EQ(manifest::read_files(R"([{"sha256":"","size":1,"path":"p","deltas":null,"extra":1}])"),
            (std::vector<FileEntry>{{"p", 1, "", std::nullopt}}));
}

TEST(FileEntryJson, RejectsInvalidLists) {
  // Each text breaks one rule, so a reader that drops a check fails on that text, which the
  // message prints.
  for (const char* bad : {
           R"([{"path":"p","size":1}])",                         // missing sha256
           R"([{"path":"p","path":"q","size":1,"sha256":""}])",  // repeated key
           R"([{"path":"p","size":-1,"sha256":""}])",            // negative size
           R"([{"path":"p","size":1.5,"sha256":""}])",           // not an integer
           R"([{"path":"p","size":1,"sha256":null}])",           // null in a required field
           R"([{"path":"p","size":1,"sha256":""}] x)",           // trailing text
           R"({"path":"p","size":1,"sha256":""})",               // not a list
       })
    EXPECT_THROW(manifest::read_files(bad), Error) << bad;
}

}  // namespace
}  // namespace vzl::engine
