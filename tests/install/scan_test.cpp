/*
 * Checks four operations on an installed folder against real files in temporary folders: listing
 * files, hashing them, finding a folder called game, and restoring execute bits. The first two
 * form a chain: scan_folder_files fills in paths and sizes, and hash_files takes that list and
 * adds the digests. Symbolic links, cycles and wrong file types are mixed into the trees to fix
 * what each walk follows. Each test builds its own tree, and several go on changing it between
 * calls, so the order of lines inside a test matters.
 */
#include "install/scan.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/error.hpp"
#include "core/files.hpp"
#include "install/index.hpp"
#include "support/command_test.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

using testing::mode_of;
using testing::put_file;

// Turns a listing into a map so that the comparison ignores directory order. A map would silently
// swallow a repeated path, so the result of emplace is checked too.
std::map<std::string, std::uint64_t> by_path(const std::vector<FileEntry>& files) {
  std::map<std::string, std::uint64_t> out;
  for (const auto& f : files) {
    EXPECT_EQ(f.sha256, "");
    EXPECT_EQ(f.deltas, std::nullopt);
    EXPECT_TRUE(out.emplace(f.path, f.size).second) << "listed twice: " << f.path;
  }
  return out;
}

TEST(ScanFolderFiles, ListsRegularFilesBelowTheRoot) {
  testing::TempDir tmp;
  fs::path root = tmp.path / "game";
  // A missing root is an error, while an existing empty one gives an empty list, so this call must
  // come before the folder is created.
  EXPECT_THROW(scan_folder_files(root), Error);
  fs::create_directories(root);
  EXPECT_TRUE(scan_folder_files(root).empty());
  put_file(root / ".vzl-game.json", "{}");
  put_file(root / ".vzl-installed.json", "[]");
  // What an interrupted write of either leaves, named as the writer names it.
  for (const char* name : {kMarkerFile, kStateFile})
    put_file(root / ("." + std::string(name) + "." + core::time_id() + ".tmp"), "{");
  EXPECT_TRUE(scan_folder_files(root).empty());

  put_file(root / "Game.exe", "12345");
  // The marker's name is left out only directly in the root. Down here it is an ordinary file and
  // is listed with its 2 bytes.
  put_file(root / "sub" / ".vzl-game.json", "{}");
  put_file(root / "sub" / "deeper" / "file.part", "1");
  // On POSIX systems a backslash is a legal character in a name, so this is one file in the root.
  // The listing reports it as "back/slash".
  put_file(root / "back\\slash", "22");
  put_file(tmp.path / "outside" / "secret", "s");
  fs::create_directory_symlink("sub/deeper", root / "in-link");           // inside: walked
  fs::create_symlink("Game.exe", root / "file-link");                     // inside: listed
  fs::create_directory_symlink(tmp.path / "outside", root / "out-link");  // outside: not followed
  fs::create_symlink(tmp.path / "outside" / "secret", root / "out-file");
  fs::create_symlink("nowhere", root / "broken");
  fs::create_directory_symlink("..", root / "sub" / "loop");  // back to the root: a cycle
  ::mkfifo((root / "pipe").c_str(), 0644);

  // The pipe, the broken link, the links that leave and the cycle add no entry. The file in
  // sub/deeper appears twice, once by its real path and once through in-link.
  auto files = scan_folder_files(root);
  EXPECT_EQ(by_path(files), (std::map<std::string, std::uint64_t>{
                                {"Game.exe", 5},
                                {"sub/.vzl-game.json", 2},
                                {"sub/deeper/file.part", 1},
                                {"back/slash", 2},
                                {"in-link/file.part", 1},
                                {"file-link", 5},
                            }));
  // A folder's files come where the folder was met.
  std::vector<std::string> order;
  for (const auto& f : files) order.push_back(f.path);
  auto pos = [&](const std::string& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  // Directory order is unspecified, so either file may come first. Their positions must still be
  // neighbours, such as 3 and 4, with nothing from another folder between them.
  EXPECT_EQ(std::abs(pos("sub/deeper/file.part") - pos("sub/.vzl-game.json")), 1);
}

TEST(HashFiles, FillsDigestsAndReportsEachFile) {
  testing::TempDir tmp;
  testing::RecordingHandle app(tmp.path / "data");
  fs::path root = tmp.path / "game";
  put_file(root / "a", "abc");
  put_file(root / "b" / "c", "");
  put_file(root / "d", "abc");
  // The 3 is the number of files put above, and the same count is expected of the recorded events.
  auto files = hash_files(root, scan_folder_files(root), hashing_progress(app, "g", "pc", 3));
  // Size tells the two contents apart: "a" and "d" hold the 3 bytes "abc", and "b/c" is empty but
  // still gets the digest of empty input.
  for (const auto& f : files)
    EXPECT_EQ(f.sha256, f.size ? "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
                               : "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  testing::expect_hashing_events(app, "g", 3);

  auto listed = scan_folder_files(root);
  // Removing a file after the listing leaves a stale entry. Hashing must throw, and the callback
  // can have run for two files at most.
  fs::remove(root / "d");
  std::uint64_t calls = 0;
  EXPECT_THROW(hash_files(root, listed, [&](std::uint64_t) { ++calls; }), Error);
  EXPECT_LT(calls, 3u);
  EXPECT_TRUE(hash_files(root, {}, [&](std::uint64_t) { FAIL(); }).empty());
}

TEST(FindGameDir, PrefersTheTopAndSearchesSixLevels) {
  testing::TempDir tmp;
  fs::path root = tmp.path / "r";
  fs::create_directories(root / "a" / "game");
  EXPECT_EQ(find_game_dir(root), root / "a" / "game");
  fs::create_directories(root / "game");
  // The deeper match from before still exists, so this shows that the one nearer the top wins.
  EXPECT_EQ(find_game_dir(root), root / "game");

  fs::path deep = tmp.path / "deep";
  // Neither entry counts: the name is matched with its case, and a plain file called game is not a
  // folder.
  fs::create_directories(deep / "Game");
  put_file(deep / "game-file" / "game", "a file, not a folder");
  EXPECT_EQ(find_game_dir(deep), std::nullopt);
  fs::create_directories(deep / "1/2/3/4/5/6/game");  // seven levels down
  EXPECT_EQ(find_game_dir(deep), std::nullopt);
  // The count includes game itself: x, 2, 3, 4, 5, game makes six.
  fs::create_directories(deep / "x/2/3/4/5/game");  // six levels down
  EXPECT_EQ(find_game_dir(deep), deep / "x/2/3/4/5/game");

  fs::path linked = tmp.path / "linked";
  fs::create_directories(linked);
  fs::create_directories(tmp.path / "elsewhere" / "game");
  fs::create_directory_symlink(tmp.path / "elsewhere", linked / "out");
  // One link leads to a folder that does hold game, the other back to its own folder. The search
  // enters neither, so it finds nothing and still ends.
  fs::create_directory_symlink(".", linked / "self");
  EXPECT_EQ(find_game_dir(linked), std::nullopt);
}

TEST(RestoreExecBits, BundleExecutablesScriptsAndElfFiles) {
  testing::TempDir tmp;
  fs::path root = tmp.path / "r";
  fs::path macos = root / "App.app" / "Contents" / "MacOS";
  put_file(macos / "App", "binary", 0644);
  put_file(macos / "sub" / "helper", "x", 0644);
  put_file(root / "App.app" / "Contents" / "Resources" / "data", "x", 0644);
  put_file(root / "Game.sh", "#!/bin/sh\n", 0600);
  // The name says nothing about the type, so the content decides. The literal is split because E
  // is a hex digit and would be read as part of \x7f.
  put_file(root / "lib" / "game.bin",
           std::string("\x7f"
                       "ELF\x02\x01",
                       6),
           0644);
  // These two come close to a script's "#!" mark: one has another second character, the other ends
  // after the first.
  put_file(root / "notes.txt", "#not a script", 0644);
  put_file(root / "tiny", "#", 0644);
  put_file(tmp.path / "outside.sh", "#!/bin/sh\n", 0644);
  fs::create_symlink(tmp.path / "outside.sh", root / "link.sh");
  fs::create_directory_symlink("..", root / "lib" / "loop");

  restore_mac_exec_bits(root);
  EXPECT_EQ(mode_of(macos / "App"), 0755u);
  // Only files directly in MacOS count as the bundle's executables, not those in folders below it.
  EXPECT_EQ(mode_of(macos / "sub" / "helper"), 0644u);
  EXPECT_EQ(mode_of(root / "App.app" / "Contents" / "Resources" / "data"), 0644u);
  // Execute bits are added to the mode the file has: 0600 becomes 0711, and 0644 becomes 0755.
  EXPECT_EQ(mode_of(root / "Game.sh"), 0711u);
  EXPECT_EQ(mode_of(root / "lib" / "game.bin"), 0755u);
  EXPECT_EQ(mode_of(root / "notes.txt"), 0644u);
  EXPECT_EQ(mode_of(root / "tiny"), 0644u);
  EXPECT_EQ(mode_of(tmp.path / "outside.sh"), 0644u);  // a link's target is never changed
  restore_mac_exec_bits(tmp.path / "missing");         // never fails
}

}  // namespace
}  // namespace vzl::install
