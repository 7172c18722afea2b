/*
 * Drives verify_game, uninstall_game, discard_partial, retag_version and cancel_install against
 * real folders below a temporary home, then compares the answers with what is left on disk. The
 * marker lists the files an install should have, the stored state shows by a blank hash which of
 * them a repair must fetch, and the index ties a slug and platform to a folder. Verification reads
 * the marker and updates the state; deletion first checks that the folder may go. HOME belongs to
 * the whole process, so the fixture sets it for each test and puts it back afterwards.
 */
#include "install/repair.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "core/sha256.hpp"
#include "install/index.hpp"
#include "saves/lease.hpp"
#include "support/command_test.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace vzl::install_repair {
namespace {

using install::read_index;
using install::read_marker;
using install::read_stored_state;
using install::upsert_index_p;
using install::write_marker_p;
using install::write_state;
using testing::put_file;
using testing::slurp;

// SHA-256 of the three bytes "abc". A file holding "abd" has the same size, so only this hash can
// tell it apart.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Given to the missing file below, to show that blanking an entry's hash keeps its deltas.
const std::vector<engine::manifest::DeltaEntry> kDeltas{{"f", "https://x/p", 7}};

struct RepairTest : testing::CommandTest {
  fs::path data = tmp.path / "data";
  fs::path index = data / "installed.json";
  fs::path home = tmp.path / "home";
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";

  // The home folder of these tests is a folder of their own.
  void SetUp() override {
    fs::create_directories(home / "games");
    fs::create_directories(data);
    ::setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override { ::setenv("HOME", saved_home.c_str(), 1); }

  static json::Value pair(const std::string& slug, const std::string& platform = "pc") {
    json::Value args = json::Value::object();
    args.set("slug", slug);
    args.set("platform", platform);
    return args;
  }
  // Takes text and not a path, so forms such as "/." or a trailing slash reach the command
  // unchanged.
  std::string discard(const std::string& dir) {
    json::Value args = json::Value::object();
    args.set("installDir", dir);
    return answer("discard_partial", args);
  }
};

// Seven of the nine marker entries are bad. An entry with an empty hash is checked by size alone:
// "sized" has its 3 bytes and passes, while "resized" has 4 where 3 are expected and fails.
TEST_F(RepairTest, VerifyCountsAndBlanksExactlyTheBadFiles) {
  fs::path game = home / "games" / "g";
  put_file(game / "good", "abc");
  put_file(game / "changed", "abd");
  put_file(game / "sized", "abc");
  put_file(game / "resized", "abcd");
  fs::create_directories(game / "folder");
  ::mkfifo((game / "pipe").c_str(), 0644);
  // Content and hash are right here, but the marker reaches this file through "..", so it still
  // counts as bad.
  put_file(home / "games" / "outside", "abc");
  // Reading /dev/zero never ends, and a plain open of the pipe for reading blocks until a writer
  // comes. Verification has to judge both by their file type, or this test would hang.
  fs::create_symlink("/dev/zero", game / "zero");
  const std::vector<FileEntry> expected = {
      {"good", 3, kAbc, std::nullopt},   {"changed", 3, kAbc, std::nullopt},    {"gone", 3, kAbc, kDeltas},
      {"sized", 3, "", std::nullopt},    {"resized", 3, "", std::nullopt},      {"folder", 0, kEmpty, std::nullopt},
      {"pipe", 0, kEmpty, std::nullopt}, {"../outside", 3, kAbc, std::nullopt}, {"zero", 0, kEmpty, std::nullopt},
  };
  write_marker_p(game, "g", "1", "pc", expected);
  write_state(game,
              {{"extra", 1, "e", std::nullopt}, {"changed", 3, kAbc, std::nullopt}, {"good", 3, kAbc, std::nullopt}});
  upsert_index_p(index, "g", game.string(), "1", "pc");

  EXPECT_EQ(answer("verify_game", pair("g")), R"(ok {"missing":3,"mismatched":4})");
  // Entries already in the state keep their place and bad ones lose their hash there; bad files
  // the state did not list are appended in marker order. "extra" is not in the marker and stays
  // untouched, and "sized" passed, so it is not added.
  EXPECT_EQ(read_stored_state(game), (std::vector<FileEntry>{
                                         {"extra", 1, "e", std::nullopt},
                                         {"changed", 3, "", std::nullopt},
                                         {"good", 3, kAbc, std::nullopt},
                                         {"gone", 3, "", kDeltas},
                                         {"resized", 3, "", std::nullopt},
                                         {"folder", 0, "", std::nullopt},
                                         {"pipe", 0, "", std::nullopt},
                                         {"../outside", 3, "", std::nullopt},
                                         {"zero", 0, "", std::nullopt},
                                     }));
  // Counted again until an install rewrites the state.
  EXPECT_EQ(answer("verify_game", pair("g")), R"(ok {"missing":3,"mismatched":4})");
}

// Every file of the marker is checked, whether a build listed it or it was
// found in the folder (marked adopted): changed or gone, each is counted and
// queued for the repair, and its entry keeps its mark.
TEST_F(RepairTest, VerifyChecksEveryFileOfTheMarker) {
  fs::path game = home / "games" / "g";
  // The damaged rows hold "abd", which has the expected size of 3, so the hash has to catch them.
  // Two rows are changed and two are gone, for builds and adopted files alike.
  struct Case {
    const char* path;
    bool adopted;
    const char* content;  // on disk, nullptr for none
    bool bad;
  } cases[] = {
      {"game.exe", false, "abd", true},   {"data.bin", false, nullptr, true}, {"saves/1.save", true, "abd", true},
      {"notes.txt", true, nullptr, true}, {"kept.txt", true, "abc", false},   {"same.bin", false, "abc", false},
  };
  std::vector<FileEntry> files;
  for (const auto& c : cases) {
    if (c.content) put_file(game / c.path, c.content);
    files.push_back({c.path, 3, kAbc, std::nullopt, c.adopted ? std::optional<bool>(true) : std::nullopt});
  }
  write_marker_p(game, "g", "1", "pc", files);
  // The state starts as the same list in the same order, so entry i can be compared with cases[i]
  // after verification has blanked hashes in place.
  write_state(game, files);
  upsert_index_p(index, "g", game.string(), "1", "pc");
  EXPECT_EQ(answer("verify_game", pair("g")), R"(ok {"missing":2,"mismatched":2})");
  const auto stored = read_stored_state(game);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((*stored)[i].sha256.empty(), cases[i].bad) << cases[i].path;
    EXPECT_EQ((*stored)[i].is_adopted(), cases[i].adopted) << cases[i].path;
  }

  // A folder brought in with "Locate": every file was found there, and each
  // is checked against the hash it had then.
  fs::path found = home / "games" / "found";
  put_file(found / "Game.exe", "abc");
  put_file(found / "game/saves/1.save", "before");
  put_file(found / "notes.txt", "mine");
  // A second slug keeps this record apart from the one for g above.
  json::Value args = pair("h");
  args.set("folder", found.string());
  ASSERT_EQ(answer("locate_existing", args), R"(ok {"version":"","files":3})");
  EXPECT_EQ(answer("verify_game", pair("h")), R"(ok {"missing":0,"mismatched":0})");
  fs::remove(found / "Game.exe");
  // "after" has 5 bytes where "before" had 6, so this file is changed, while the removed Game.exe
  // is missing.
  put_file(found / "game/saves/1.save", "after");
  EXPECT_EQ(answer("verify_game", pair("h")), R"(ok {"missing":1,"mismatched":1})");
  std::vector<std::string> queued;
  for (const auto& f : read_stored_state(found).value_or(std::vector<FileEntry>{}))
    if (f.sha256.empty()) queued.push_back(f.path);
  // The state follows the order in which the folder was walked, which the test does not fix.
  std::sort(queued.begin(), queued.end());
  EXPECT_EQ(queued, (std::vector<std::string>{"Game.exe", "game/saves/1.save"}));
}

// A game of 48 files of mixed sizes (two of 3 MiB), hashed and verified on
// several cores: adoption reports every file once, counting up by one, and
// every damaged copy gets the answer and the state a file-by-file check gives.
TEST_F(RepairTest, ParallelHashingGivesTheSerialAnswers) {
  constexpr std::size_t kFiles = 48;
  const fs::path pristine = tmp.path / "pristine";
  std::vector<FileEntry> files;
  for (std::size_t i = 0; i < kFiles; ++i) {
    // Files 7, 27 and 47 get 3 MiB. The others get (i * 7919) % 200000 bytes, which spreads the
    // sizes unevenly: file 0 is empty, file 1 has 7919 bytes and file 26 has 205894 - 200000 =
    // 5894. Large and small files thus finish hashing out of order when several threads work on
    // them.
    const std::size_t size = i % 20 == 7 ? (3u << 20) : (i * 7919) % 200000;
    std::string content(size, static_cast<char>('a' + i % 26));
    // The fill letter repeats after 26 files, so one byte in the middle is set from i to tell the
    // contents apart. The empty file has no byte to set.
    if (!content.empty()) content[size / 2] = static_cast<char>(i);
    // File 23 becomes game/part2/f23. One exe at the top gives the folder something to launch.
    const std::string path = i == 0 ? "Game.exe" : "game/part" + std::to_string(i / 10) + "/f" + std::to_string(i);
    put_file(pristine / path, content);
    // The expected hash is computed here, one file after another, independently of the parallel
    // code under test.
    files.push_back({path, size, core::sha256_hex(content), std::nullopt, true});  // found by adoption
  }
  json::Value located_args = pair("g");
  located_args.set("folder", pristine.string());
  ASSERT_EQ(answer("locate_existing", located_args), R"(ok {"version":"","files":48})");
  testing::expect_hashing_events(app, "g", kFiles);
  auto sorted = [](std::vector<FileEntry> v) {
    std::sort(v.begin(), v.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    return v;
  };
  // Both sides are sorted because adoption lists files in the order it walked the folder, not in
  // the order they were made.
  ASSERT_EQ(sorted(read_marker(pristine)->files), sorted(files));
  // From here on, i is a position in the marker and no longer the number in a file's name. The
  // damage rules and the expected state both depend on that order.
  files = read_marker(pristine)->files;  // in walk order, as verification meets them

  enum Damage { Keep, Remove, Change, Folder };
  // In the mixed case the conditions are tried from the top. Positions 0, 4, 8 and so on are
  // removed (12), 1, 5, 9 and so on are changed (12), and of the rest 3, 10, 31 and 38 become
  // folders. That gives 12 missing and 12 + 4 = 16 mismatched.
  struct Case {
    const char* name;
    std::function<Damage(std::size_t)> damage;
    bool partial_state;  // a stored state that lists only the first half
  } cases[] = {
      {"intact", [](std::size_t) { return Keep; }, false},
      {"every third file gone", [](std::size_t i) { return i % 3 == 1 ? Remove : Keep; }, false},
      {"large and small files changed", [](std::size_t i) { return i % 5 == 2 ? Change : Keep; }, false},
      {"mixed, half the state missing",
       [](std::size_t i) { return i % 4 == 0   ? Remove
                                  : i % 4 == 1 ? Change
                                  : i % 7 == 3 ? Folder
                                               : Keep; }, true},
      {"everything gone", [](std::size_t) { return Remove; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = home / "games" / c.name;
    fs::copy(pristine, game, fs::copy_options::recursive);
    // The copy must start without a stored state, or the intact case could not show that
    // verification writes none.
    fs::remove(game / install::kStateFile);
    // With no stored state, verification starts from the marker's full list, so the expected state
    // does too. With a partial one it starts from the first 48 / 2 = 24 entries.
    std::vector<FileEntry> state_before(files.begin(), c.partial_state ? files.begin() + kFiles / 2 : files.end());
    if (c.partial_state) write_state(game, state_before);
    // Counts and state are built by hand in one pass over the files, as the reference the parallel
    // result must equal.
    VerifyResult serial;
    std::vector<FileEntry> expected_state = state_before;
    for (std::size_t i = 0; i < kFiles; ++i) {
      const fs::path file = game / files[i].path;
      switch (c.damage(i)) {
        // This continue belongs to the for loop: an intact file skips the state update after the
        // switch.
        case Keep: continue;
        case Remove:
          fs::remove(file);
          ++serial.missing;
          break;
        case Change:
          // The added byte changes both the size and the hash, and works for the empty file as
          // well.
          put_file(file, slurp(file) + "!");
          ++serial.mismatched;
          break;
        // Something of the wrong kind at the path counts as mismatched, not as missing.
        case Folder:
          fs::remove(file);
          fs::create_directories(file);
          ++serial.mismatched;
          break;
      }
      // A bad file the state already lists is blanked in place; one beyond it is appended. In the
      // mixed case position 24 is removed, so it becomes the first appended entry. Appending in
      // marker order matters, because the comparison below is not sorted.
      if (i < state_before.size())
        expected_state[i].sha256.clear();
      else
        expected_state.push_back({files[i].path, files[i].size, "", std::nullopt, files[i].adopted});
    }
    // The same slug is used each round, so the record is moved to this round's copy.
    upsert_index_p(index, "g", game.string(), "1", "pc");
    EXPECT_EQ(answer("verify_game", pair("g")), "ok " + json::write(serial));
    // With nothing to repair the state file is not even created.
    if (serial.missing + serial.mismatched == 0)
      EXPECT_FALSE(fs::exists(game / install::kStateFile));
    else
      EXPECT_EQ(json::write(read_stored_state(game).value_or(std::vector<FileEntry>{})), json::write(expected_state));
  }
}

TEST_F(RepairTest, VerifyOfAnIntactInstallWritesNothing) {
  fs::path game = home / "games" / "g";
  put_file(game / "a", "abc");
  put_file(game / "b", "");
  // The entry for b has no hash, so its size of 0 is all there is to check. A blank hash in the
  // marker is no damage; in the stored state it asks for a repair.
  write_marker_p(game, "g", "1", "pc", {{"a", 3, kAbc, std::nullopt}, {"b", 0, "", std::nullopt}});
  EXPECT_EQ(verify(game, read_marker(game)->files), (VerifyResult{0, 0}));
  EXPECT_FALSE(fs::exists(game / install::kStateFile));
}

TEST_F(RepairTest, VerifyGameRefusals) {
  EXPECT_EQ(answer("verify_game", pair("g")), "error game is not installed");
  upsert_index_p(index, "g", (home / "games" / "g").string(), "1", "pc");
  EXPECT_EQ(answer("verify_game", pair("g")), "error no install marker found");
  // The marker is still absent, yet the answer changes from the marker error to the busy one, so
  // the lease is checked first. The variable keeps the lease held until the test ends.
  auto lease = saves::commands::acquire(app, state, "g", "pc", false);
  EXPECT_EQ(answer("verify_game", pair("g")), "error Close the game or wait for its current operation to finish.");
}

TEST_F(RepairTest, UninstallDeletesTheFolderWithoutFollowingLinks) {
  fs::path game = home / "games" / "g";
  put_file(game / "sub" / "file", "x");
  put_file(home / "keep" / "file", "k");
  // One link to a folder and one to a file. Deletion has to remove the links themselves; following
  // the first would empty the keep folder.
  fs::create_directory_symlink(home / "keep", game / "sub" / "to-keep");
  fs::create_symlink(home / "keep" / "file", game / "to-file");
  upsert_index_p(index, "g", game.string(), "1", "pc");
  // Same slug on another platform: uninstalling the pc game must leave this record, which is why
  // one is counted below.
  upsert_index_p(index, "g", "/nowhere", "1", "mac");
  EXPECT_EQ(answer("uninstall_game", pair("g")), "ok null");
  // symlink_status looks at the path itself, whereas a plain exists would follow a link and report
  // a dangling one as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game)));
  EXPECT_EQ(slurp(home / "keep" / "file"), "k");
  EXPECT_EQ(read_index(index).size(), 1u);

  // A record whose folder is already gone loses its record only; with no
  // record the index is still rewritten.
  EXPECT_EQ(answer("uninstall_game", pair("g", "mac")), "ok null");
  EXPECT_EQ(slurp(index), "[]");
  // Without an index file the command still answers ok and writes an empty list.
  fs::remove(index);
  EXPECT_EQ(answer("uninstall_game", pair("none")), "ok null");
  EXPECT_EQ(slurp(index), "[]");

  // A folder recorded through a link: the link goes, its target stays.
  fs::create_directory_symlink(home / "keep", home / "games" / "link");
  upsert_index_p(index, "l", (home / "games" / "link").string(), "1", "pc");
  EXPECT_EQ(answer("uninstall_game", pair("l")), "ok null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "games" / "link")));
  EXPECT_EQ(slurp(home / "keep" / "file"), "k");
}

TEST_F(RepairTest, UninstallOfTheHomeFolderIsRefused) {
  put_file(home / "precious", "p");
  upsert_index_p(index, "g", home.string(), "1", "pc");
  // The refusal has to come before any change, so the index is compared byte for byte.
  const std::string before = slurp(index);
  EXPECT_EQ(answer("uninstall_game", pair("g")),
            "error Refusing to delete \"" + home.string() + "\": it is the home folder or holds it.");
  EXPECT_EQ(slurp(home / "precious"), "p");
  EXPECT_EQ(slurp(index), before);
}

TEST_F(RepairTest, DangerousFoldersAreNeverDeleted) {
  fs::create_directory_symlink(home, tmp.path / "home-link");
  put_file(home / "precious", "p");
  const std::string home_text = "it is the home folder or holds it.";
  const std::string dots = "its path has \".\" or \"..\" components.";
  // The rows also fix which reason is given when several apply. "." is reported as not absolute
  // before its dot is looked at, "/." as having dots before being the root, and the temporary
  // folder, which holds both home and data, as holding home.
  struct Case {
    std::string dir;
    std::string why;
  } cases[] = {
      {"/", "it is the root folder."},
      {"/.", dots},
      {home.string(), home_text},
      {home.string() + "/", home_text},
      {(home / "games" / "..").string(), dots},
      {(tmp.path / "home-link" / ".").string(), dots},
      {tmp.path.string(), home_text},
      {data.string(), "it is the launcher's data folder or holds it."},
      {".", "it is not an absolute path."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(discard(c.dir), "error Refusing to delete \"" + c.dir + "\": " + c.why) << c.dir;
  EXPECT_EQ(slurp(home / "precious"), "p");
  EXPECT_TRUE(fs::exists(data));
}

// Deletes that would reach another game are refused, and every other install
// and record stays as it was.
TEST_F(RepairTest, DeletesNeverReachAnotherGame) {
  const fs::path games = home / "games";
  // Makes an install with an exe, a marker and, unless recorded is false, an index record. Leaving
  // the record out gives a folder that can be recognised by its marker alone.
  auto complete = [&](const fs::path& folder, const std::string& slug, bool recorded = true) {
    put_file(folder / "Game.exe", slug);
    write_marker_p(folder, slug, "1", "pc", {{"Game.exe", slug.size(), "", std::nullopt}});
    if (recorded) upsert_index_p(index, slug, folder.string(), "1", "pc");
  };
  complete(games / "a", "a");
  complete(games / "b", "b");
  complete(games / "outer", "outer");
  complete(games / "outer" / "inner", "inner");  // recorded inside another install
  complete(games / "host", "host");
  complete(games / "host" / "mods" / "stray", "stray", false);  // a marker below, not recorded
  put_file(games / "lost" / "Game.exe", "lost");                // recorded, its marker lost
  upsert_index_p(index, "lost", (games / "lost").string(), "1", "pc");
  put_file(games / "partial" / "x.part", "x");
  complete(games / "partial" / "sub", "sub", false);
  // The length of 1 is needed: a string built from "\0" without it would be empty. Cut at the NUL,
  // this path would name the folder of game a, which must survive.
  upsert_index_p(index, "nul", (games / "a").string() + std::string("\0", 1) + "/..", "1", "pc");
  // Messages show the NUL as a space, so the expected text has one in its place.
  const std::string nul_shown = (games / "a").string() + " /..";

  auto refused = [](const fs::path& folder, const std::string& why) {
    return "error Refusing to delete \"" + folder.string() + "\": " + why + ".";
  };
  // For discard_partial, args is just the folder text, which the loop wraps into an object; the
  // other commands carry complete arguments. Two different checks are covered: installs known from
  // the index, and markers found by searching below the folder.
  struct Case {
    std::string command;
    json::Value args;
    std::string expected;
  } cases[] = {
      {"discard_partial", json::Value((games / "a" / "..").string()),
       refused(games / "a" / "..", "its path has \".\" or \"..\" components")},
      {"discard_partial", json::Value((games / "partial" / ".").string()),
       refused(games / "partial" / ".", "its path has \".\" or \"..\" components")},
      {"discard_partial", json::Value(games.string()), refused(games, "it holds the install of \"a\" (pc)")},
      {"discard_partial", json::Value((games / "lost").string()),
       refused(games / "lost", "it holds the install of \"lost\" (pc)")},
      {"discard_partial", json::Value((games / "partial").string()),
       refused(games / "partial", "it holds another install (a \".vzl-game.json\" file below it)")},
      {"discard_partial", json::Value(nul_shown), ""},
      {"uninstall_game", pair("outer"), refused(games / "outer", "it holds the install of \"inner\" (pc)")},
      {"uninstall_game", pair("host"),
       refused(games / "host", "it holds another install (a \".vzl-game.json\" file below it)")},
      {"verify_game", pair("nul"), "error The path \"" + nul_shown + "\" holds a NUL character."},
  };
  // The NUL case of discard_partial: the text holds the NUL itself.
  cases[5].args = json::Value((games / "a").string() + std::string("\0", 1) + "/..");
  // Row 5 is addressed by position, so a row added above it would shift the NUL case and fill in
  // the wrong one.
  cases[5].expected = "error The path \"" + nul_shown + "\" holds a NUL character.";
  const std::string index_before = slurp(index);
  for (auto& c : cases) {
    json::Value args = c.args;
    if (c.command == "discard_partial") {
      args = json::Value::object();
      args.set("installDir", c.args);
    }
    EXPECT_EQ(answer(c.command, args), c.expected) << json::dump(args);
  }
  // Not one of the refused commands may have rewritten the index, not even with equal records in
  // another order.
  EXPECT_EQ(slurp(index), index_before);
  for (const char* slug : {"a", "b", "outer", "outer/inner", "host", "host/mods/stray", "partial/sub"})
    EXPECT_TRUE(read_marker(games / slug)) << slug;
  EXPECT_TRUE(fs::exists(games / "lost" / "Game.exe"));
  EXPECT_TRUE(fs::exists(games / "partial" / "x.part"));

  // A record whose path holds a NUL names no folder: its record goes, and the
  // folder its path would be cut to stays.
  EXPECT_EQ(answer("uninstall_game", pair("nul")), "ok null");
  EXPECT_FALSE(install::find_record(read_index(index), "nul", "pc"));
  EXPECT_TRUE(read_marker(games / "a"));

  // Two games recorded at one folder: uninstalling one deletes the folder the
  // user asked to delete, and the other keeps its record only.
  complete(games / "shared", "s1");
  // Only the index ties s2 to this folder; the marker there names s1. A second record for the very
  // same folder does not block the uninstall, unlike one for a folder below it.
  upsert_index_p(index, "s2", (games / "shared").string(), "1", "pc");
  EXPECT_EQ(answer("uninstall_game", pair("s1")), "ok null");
  EXPECT_FALSE(fs::exists(games / "shared"));
  EXPECT_TRUE(install::find_record(read_index(index), "s2", "pc"));
  EXPECT_TRUE(read_marker(games / "a"));
}

// A partial install 2,000 folders deep is looked through and deleted under an
// open-file limit of 1024.
TEST_F(RepairTest, DiscardPartialOfADeepTreeUnderTheDescriptorLimit) {
  const fs::path partial = home / "games" / "deep";
  fs::create_directories(partial);
  int fd = ::open(partial.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Each step opens the next folder relative to the current one and closes the old one, so
  // building the tree needs few descriptors and no long path. Every level gets a file as well, so
  // deletion has both kinds of entry to remove.
  for (int i = 0; i < 2000; ++i) {
    ::close(::openat(fd, "x.part", O_WRONLY | O_CREAT, 0644));
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The limit is lowered in the child, so the test process keeps its own. A walk that held one
    // descriptor per level would need about 2,000 and fail at 1,024. The child leaves through
    // _exit, which skips destructors, so it does not clean up the fixture the parent still uses.
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::_exit(discard(partial.string()) == "ok null" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal, for example after a stack overflow from deep recursion, fails here
  // too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(home / "games"));
}

// Discarding a folder that does not exist is accepted. So is discarding one with a marker, but
// that folder is kept, so "ok null" alone does not mean something was deleted.
TEST_F(RepairTest, DiscardPartialKeepsEveryFolderWithAMarker) {
  fs::path games = home / "games";
  EXPECT_EQ(discard((games / "missing").string()), "ok null");

  put_file(games / "valid" / "x", "x");
  write_marker_p(games / "valid", "g", "1", "pc", {});
  put_file(games / "damaged" / "x", "x");
  // The marker is cut off in the middle of its JSON. Its presence is what counts, so a folder with
  // an unreadable marker is kept as well.
  put_file(games / "damaged" / install::kMarkerFile, "{\"slug\":");
  put_file(games / "partial" / "x.part", "x");
  // A stored state without a marker does not protect the folder: that is how an unfinished install
  // looks.
  put_file(games / "partial" / install::kStateFile, "[]");
  put_file(games / "file", "f");
  for (const char* dir : {"valid", "damaged", "partial"}) EXPECT_EQ(discard((games / dir).string()), "ok null");
  EXPECT_TRUE(fs::exists(games / "valid" / "x"));
  EXPECT_TRUE(fs::exists(games / "damaged" / "x"));
  EXPECT_FALSE(fs::exists(games / "partial"));
  EXPECT_EQ(discard((games / "file").string()), "error Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(games / "file"));
}

// Retagging a game with no record answers ok and does not create the index.
TEST_F(RepairTest, RetagAndCancel) {
  json::Value args = pair("g");
  args.set("version", "2");
  EXPECT_EQ(answer("retag_version", args), "ok null");
  EXPECT_FALSE(fs::exists(index));
  fs::path game = home / "games" / "g";
  fs::create_directories(game);
  write_marker_p(game, "g", "1", "pc", {{"a", 1, "h", std::nullopt}});
  upsert_index_p(index, "g", game.string(), "1", "pc");
  EXPECT_EQ(answer("retag_version", args), "ok null");
  EXPECT_EQ(read_index(index).at(0).version, "2");
  EXPECT_EQ(read_marker(game)->version, "2");
  // Retagging changes the version in both the index and the marker, and the marker must keep its
  // file list.
  EXPECT_EQ(read_marker(game)->files.size(), 1u);

  auto pc = core::make_flag(), mac = core::make_flag();
  {
    std::lock_guard lock(state.installs.mutex);
    // Running installs are keyed by slug and platform, joined with a bar. Both flags share the
    // slug, so cancelling by slug alone would also raise the mac one. The list is guarded by its
    // mutex, which is released before the commands run.
    state.installs.value = {{"g|pc", pc}, {"g|mac", mac}};
  }
  // Cancelling a game with no running install is accepted and raises neither flag.
  EXPECT_EQ(answer("cancel_install", pair("h")), "ok null");
  EXPECT_EQ(answer("cancel_install", pair("g")), "ok null");
  EXPECT_TRUE(pc->load());
  EXPECT_FALSE(mac->load());
}

}  // namespace
}  // namespace vzl::install_repair
