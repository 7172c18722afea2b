/*
 * Exercises the two commands that take over game folders already on disk: scan_installs, which
 * looks below a root for folders with a marker, and locate_existing, which takes one folder named
 * by the caller. Tests lay out folders, markers, state files and an index, send the command
 * through answer, then compare the reply with what was written. Replies are text beginning with
 * "ok " or "error ". The refusal tests also check that no marker or index appears.
 */
#include "install/adopt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/error.hpp"
#include "core/sha256.hpp"
#include "install/scan.hpp"
#include "rpa/archive_fixture.hpp"
#include "saves/lease.hpp"
#include "support/command_test.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

using testing::mode_of;
using testing::put_file;
using testing::slurp;

// Must stay the SHA-256 of the three bytes "abc", because tests compare it with hashes computed
// from files holding that text.
const std::string kHashOfAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

struct AdoptTest : testing::CommandTest {
  // Built from tmp, which belongs to the base class and therefore exists before this member is
  // initialized.
  fs::path index = tmp.path / "data" / "installed.json";

  std::string scan(const fs::path& root) {
    json::Value args = json::Value::object();
    args.set("root", root.string());
    return answer("scan_installs", args);
  }
  // The platform is fixed to "pc", so records and leases set up for these calls must use "pc" too.
  std::string locate(const std::string& slug, const std::string& folder) {
    json::Value args = json::Value::object();
    args.set("slug", slug);
    args.set("platform", "pc");
    args.set("folder", folder);
    return answer("locate_existing", args);
  }
};

TEST_F(AdoptTest, ScanAdoptsTwoLevelsAndKeepsRecordsThatStillMatch) {
  fs::path root = tmp.path / "games";
  EXPECT_EQ(scan(root), "ok []");  // a root that does not exist

  // Recorded before the scan: a (launcher chosen, a hash blanked by a
  // verification), k (same, but its state is gone), y (its marker has moved
  // on to another version) and o (a folder outside the root).
  const FileEntry exe{"Game.exe", 3, kHashOfAbc, std::nullopt};
  // For a, the marker has the full hash and the state a blank one. The blank must survive the
  // scan, which shows that the state of a matching record is not rebuilt from its marker.
  put_file(root / "A" / "Game.exe", "abc");
  write_marker_p(root / "A", "a", "1.0", "pc", {exe});
  write_state(root / "A", {{"Game.exe", 3, "", std::nullopt}});
  put_file(root / "K" / "Game.exe", "abc");
  write_marker_p(root / "K", "k", "1.0", "pc", {exe});
  // X has no marker of its own; Y below it must still be found, at the second level.
  put_file(root / "X" / "Y" / "run.sh", "#!/bin/sh\n");
  write_marker_p(root / "X" / "Y", "y", "2.0", "pc", {{"run.sh", 10, "h", std::nullopt}});
  // B lies inside the already recorded folder A, and its marker lists no files, so its state has
  // to come from what is on disk.
  put_file(root / "A" / "B" / "b.exe", "bb");
  put_file(root / "A" / "B" / "sub" / "data", "d");
  write_marker_p(root / "A" / "B", "b", "1.0", "mac", {});
  fs::create_directories(root / "A" / "B" / "C");
  // Too deep to be adopted, so this marker counts as an ordinary file of B.
  write_marker_p(root / "A" / "B" / "C", "c", "1.0", "pc", {exe});  // three levels down
  // A plain file directly under the root, which the scan has to pass over.
  put_file(root / "file");

  // The insertion order a, o, y, k matters: the checks below refer to these records as before[0]
  // to before[3].
  upsert_index_p(index, "a", (root / "A").string(), "1.0", "pc");
  upsert_index_p(index, "o", (tmp.path / "elsewhere").string(), "3", "pc");
  upsert_index_p(index, "y", (root / "X" / "Y").string(), "1.0", "pc");
  upsert_index_p(index, "k", (root / "K").string(), "1.0", "pc");
  for (const char* slug : {"a", "y", "k"}) set_launch_exe_p(index, slug, "pc", "Game.exe");
  const auto before = read_index(index);

  std::string reply = scan(root);
  auto records = read_index(index);
  // The reply is the whole index, including o, whose folder lies outside the scanned root.
  EXPECT_EQ(reply, "ok " + json::write(records));
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], before[0]);  // a, in place, with its launcher
  EXPECT_EQ(records[1], before[1]);  // o
  // y left its third place to be recorded again at the end, so k moves up from index 3 to 2.
  EXPECT_EQ(records[2], before[3]);  // k
  // Keyed by slug because the order in which y and b are adopted is not part of what is tested.
  std::map<std::string, InstallRecord> adopted{{records[3].slug, records[3]}, {records[4].slug, records[4]}};
  // The version comes from the marker, 2.0 instead of 1.0, and the launcher chosen earlier is
  // gone.
  EXPECT_EQ(adopted["y"], (InstallRecord{"y", (root / "X" / "Y").string(), "2.0", "pc", std::nullopt}));
  EXPECT_EQ(adopted["b"], (InstallRecord{"b", (root / "A" / "B").string(), "1.0", "mac", std::nullopt}));

  EXPECT_EQ(read_stored_state(root / "A"), (std::vector<FileEntry>{{"Game.exe", 3, "", std::nullopt}}));
  // K had a matching record but no state file; the scan writes one from the marker, hash included.
  EXPECT_EQ(read_stored_state(root / "K"), std::vector<FileEntry>{exe});
  EXPECT_EQ(read_stored_state(root / "X" / "Y"), read_marker(root / "X" / "Y")->files);
  auto b_state = read_stored_state(root / "A" / "B");
  ASSERT_TRUE(b_state);
  EXPECT_EQ(b_state->size(), 3u);  // b.exe, sub/data and C/.vzl-game.json
  // A scan does not hash files listed from disk; their hashes stay blank.
  for (const auto& f : *b_state) EXPECT_EQ(f.sha256, "") << f.path;
  EXPECT_EQ(mode_of(root / "X" / "Y" / "run.sh"), 0755u);  // adopted files get their exec bits

  // A second scan changes nothing.
  std::string index_text = slurp(index);
  EXPECT_EQ(scan(root), reply);
  EXPECT_EQ(slurp(index), index_text);
}

TEST_F(AdoptTest, ScanPassesOverFoldersThatCannotBeRecorded) {
  fs::path root = tmp.path / "games";
  const FileEntry exe{"Game.exe", 3, kHashOfAbc, std::nullopt};
  // The byte 0xff can never occur in UTF-8, yet Linux allows it in a file name. The good folders a
  // and z show that one bad name does not stop the scan.
  for (const char* name : {"a", "bad\xff", "z"}) {
    put_file(root / name / "Game.exe", "abc");
    write_marker_p(root / name, name, "1", "pc", {exe});
  }
  // The name "inner" is valid, but the full path still holds the bad byte, so this folder cannot
  // be recorded either.
  put_file(root / "bad\xff" / "inner" / "Game.exe", "abc");
  write_marker_p(root / "bad\xff" / "inner", "inner", "1", "pc", {exe});

  auto reply = scan(root);
  auto records = read_index(index);
  EXPECT_EQ(reply, "ok " + json::write(records));
  std::vector<std::string> slugs;
  for (const auto& r : records) slugs.push_back(r.slug);
  // Sorted because the test does not depend on the order in which folders are visited.
  std::sort(slugs.begin(), slugs.end());
  EXPECT_EQ(slugs, (std::vector<std::string>{"a", "z"}));
  EXPECT_FALSE(fs::exists(root / "bad\xff" / kStateFile));
  EXPECT_FALSE(fs::exists(root / "bad\xff" / "inner" / kStateFile));

  // Called directly, the adoption explains the refusal.
  try {
    adopt_scanned(index, root / "bad\xff", *read_marker(root / "bad\xff"));
    ADD_FAILURE() << "adopted";
  } catch (const Error& e) {
    // The message shows the replacement character U+FFFD, bytes EF BF BD, where the invalid byte
    // stood, so the text itself is valid UTF-8.
    EXPECT_EQ(std::string(e.what()),
              "The folder \"" + (root / "bad\xEF\xBF\xBD").string() +
                  "\" cannot be recorded: its name is not valid UTF-8. Rename it and try again.");
  }
}

TEST_F(AdoptTest, LocateLeavesOutFilesItCannotName) {
  fs::path folder = tmp.path / "g";
  put_file(folder / "Game.exe", "abc");
  // On Linux the backslash is an ordinary character, so this is one file at the top, distinct from
  // data/file. Listing it with a slash would give two files the same name.
  put_file(folder / "data\\file", "windows");    // a backslash from a Windows-made archive
  put_file(folder / "data" / "file", "abc");     // the file that "data/file" really names
  put_file(folder / "caf\xe9.txt", "latin-1");   // not UTF-8
  put_file(folder / "dir\xff" / "inside", "x");  // a folder not UTF-8, with all it holds
  // Left by a crash while writing the marker, named as its writer names it:
  // not a game file at the top.
  const std::string leftover = "..vzl-game.json." + std::string(38, '0') + "1-" + std::string(9, '0') + "1.tmp";
  put_file(folder / leftover, "{");
  // The same name below the top level is an ordinary file and must be listed.
  put_file(folder / "sub" / leftover, "kept");

  // Seven files are on disk and four are left out: the backslash name, the Latin-1 name, the one
  // in the invalid folder and the leftover at the top.
  EXPECT_EQ(locate("g", folder.string()), R"(ok {"version":"","files":3})");
  std::map<std::string, std::string> listed;
  auto marker = read_marker(folder);
  ASSERT_TRUE(marker);
  for (const auto& f : marker->files) listed[f.path] = f.sha256;
  EXPECT_EQ(listed, (std::map<std::string, std::string>{
                        {"Game.exe", kHashOfAbc},
                        {"data/file", kHashOfAbc},
                        {"sub/" + leftover, core::sha256_hex("kept")},
                    }));
}

TEST_F(AdoptTest, PathsWithANulOrRelativeAreRefused) {
  fs::path folder = tmp.path / "g";
  put_file(folder / "Game.exe", "abc");
  // The explicit length 1 is needed: built from "\0" alone, the string would end at once and be
  // empty.
  const std::string nul = folder.string() + std::string("\0", 1) + "/x";
  const std::string nul_text = "error The path \"" + folder.string() + " /x\" holds a NUL character.";
  json::Value scan_args = json::Value::object();
  scan_args.set("root", nul);
  EXPECT_EQ(answer("scan_installs", scan_args), nul_text);
  EXPECT_EQ(locate("g", nul), nul_text);

  fs::path saved = fs::current_path();
  // From here the relative name "g" does lead to an existing folder, so the refusal can only be
  // about the path being relative. The working directory belongs to the whole process and is
  // restored below.
  fs::current_path(tmp.path);
  EXPECT_EQ(locate("g", "g"), "error The folder \"g\" is not an absolute path.");
  fs::current_path(saved);
  EXPECT_FALSE(fs::exists(folder / kMarkerFile));
  EXPECT_FALSE(fs::exists(index));
}

TEST_F(AdoptTest, LocateAdoptsARenPyFolder) {
  fs::path folder = tmp.path / "Found Game";
  put_file(folder / "Game.exe", "abc");
  put_file(folder / "Game.sh", "#!/bin/sh\n");
  vzl::test::run_python(folder,
                        "save('game/scripts.rpa', rpa({'options.rpyc': rpyc('define config.version = \"1.2.3\"')}))");
  // The helper's script would otherwise count as a fourth game file.
  fs::remove(folder / "make.py");
  write_marker_p(folder, "old", "0", "pc", {});  // replaced, not read
  fs::path old_folder = tmp.path / "old";
  fs::create_directories(old_folder);
  // The game already has a record for another folder, with a launcher. Locating must replace that
  // record and forget the launcher, yet leave the old folder on disk.
  upsert_index_p(index, "g", old_folder.string(), "0.9", "pc");
  set_launch_exe_p(index, "g", "pc", "Old.exe");

  // The version is read from options.rpyc inside the archive. The three files are Game.exe,
  // Game.sh and game/scripts.rpa.
  EXPECT_EQ(locate("g", folder.string()), R"(ok {"version":"1.2.3","files":3})");

  testing::expect_hashing_events(app, "g", 3);
  auto marker = read_marker(folder);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->slug, "g");
  EXPECT_EQ(marker->version, "1.2.3");
  ASSERT_EQ(marker->files.size(), 3u);
  // 64 hex digits are a full SHA-256: locating hashes each file, unlike a scan, which leaves
  // blanks.
  for (const auto& f : marker->files) EXPECT_EQ(f.sha256.size(), 64u) << f.path;
  EXPECT_EQ(read_stored_state(folder), marker->files);
  EXPECT_EQ(read_index(index), (std::vector<InstallRecord>{{"g", folder.string(), "1.2.3", "pc", std::nullopt}}));
  EXPECT_EQ(mode_of(folder / "Game.sh"), 0755u);
  EXPECT_TRUE(fs::exists(old_folder));
  // The busy set is shared state, so it is read under its mutex.
  std::lock_guard lock(state.busy->mutex);
  EXPECT_TRUE(state.busy->value.empty());  // the lease is released
}

TEST_F(AdoptTest, LocateRefusalsWriteNothing) {
  fs::path folder = tmp.path / "g";
  put_file(folder / "readme.txt", "x");
  put_file(tmp.path / "file.exe", "x");
  // An empty path, a regular file and a missing path get the same answer; a folder without a game
  // executable gets its own.
  EXPECT_EQ(locate("g", ""), "error That folder does not exist.");
  EXPECT_EQ(locate("g", (tmp.path / "file.exe").string()), "error That folder does not exist.");
  EXPECT_EQ(locate("g", (tmp.path / "missing").string()), "error That folder does not exist.");
  EXPECT_EQ(locate("g", folder.string()), "error No game executable found in that folder.");
  EXPECT_FALSE(fs::exists(folder / kMarkerFile));
  EXPECT_FALSE(fs::exists(folder / kStateFile));
  EXPECT_FALSE(fs::exists(index));

  put_file(folder / "lib" / "x.exe", "x");  // not a launcher
  put_file(folder / "G.exe", "x");
  {
    // Holds the lease for the same slug and platform until the block ends. The call after the
    // block succeeds only because it has been released.
    auto lease = saves::commands::acquire(app, state, "g", "pc", false);
    EXPECT_EQ(locate("g", folder.string()), "error Close the game or wait for its current operation to finish.");
    EXPECT_FALSE(fs::exists(folder / kMarkerFile));
  }
  // No Ren'Py archive: an empty version in the answer, the marker and the index.
  EXPECT_EQ(locate("g", folder.string()), R"(ok {"version":"","files":3})");
  // The empty version is stored as it is, not replaced by a placeholder. The three files counted
  // above are readme.txt, lib/x.exe and G.exe.
  EXPECT_EQ(read_marker(folder)->version, "");
  EXPECT_EQ(read_index(index).at(0).version, "");
}

}  // namespace
}  // namespace vzl::install
