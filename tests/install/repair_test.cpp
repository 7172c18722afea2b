#include "install/repair.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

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

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::vector<engine::manifest::DeltaEntry> kDeltas{{"f", "https://x/p", 7}};

struct RepairTest : testing::CommandTest {
  fs::path data = tmp.path / "data";
  fs::path index = data / "installed.json";
  fs::path home = tmp.path / "home";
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
  std::string discard(const std::string& dir) {
    json::Value args = json::Value::object();
    args.set("installDir", dir);
    return answer("discard_partial", args);
  }
};

TEST_F(RepairTest, VerifyCountsAndBlanksExactlyTheBadFiles) {
  fs::path game = home / "games" / "g";
  put_file(game / "good", "abc");
  put_file(game / "changed", "abd");
  put_file(game / "sized", "abc");
  put_file(game / "resized", "abcd");
  fs::create_directories(game / "folder");
  ::mkfifo((game / "pipe").c_str(), 0644);
  put_file(home / "games" / "outside", "abc");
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

TEST_F(RepairTest, VerifyOfAnIntactInstallWritesNothing) {
  fs::path game = home / "games" / "g";
  put_file(game / "a", "abc");
  put_file(game / "b", "");
  write_marker_p(game, "g", "1", "pc", {{"a", 3, kAbc, std::nullopt}, {"b", 0, "", std::nullopt}});
  EXPECT_EQ(verify(game, read_marker(game)->files), (VerifyResult{0, 0}));
  EXPECT_FALSE(fs::exists(game / install::kStateFile));
}

TEST_F(RepairTest, VerifyGameRefusals) {
  EXPECT_EQ(answer("verify_game", pair("g")), "error game is not installed");
  upsert_index_p(index, "g", (home / "games" / "g").string(), "1", "pc");
  EXPECT_EQ(answer("verify_game", pair("g")), "error no install marker found");
  auto lease = saves::commands::acquire(app, state, "g", "pc", false);
  EXPECT_EQ(answer("verify_game", pair("g")), "error Close the game or wait for its current operation to finish.");
}

TEST_F(RepairTest, UninstallDeletesTheFolderWithoutFollowingLinks) {
  fs::path game = home / "games" / "g";
  put_file(game / "sub" / "file", "x");
  put_file(home / "keep" / "file", "k");
  fs::create_directory_symlink(home / "keep", game / "sub" / "to-keep");
  fs::create_symlink(home / "keep" / "file", game / "to-file");
  upsert_index_p(index, "g", game.string(), "1", "pc");
  upsert_index_p(index, "g", "/nowhere", "1", "mac");
  EXPECT_EQ(answer("uninstall_game", pair("g")), "ok null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(game)));
  EXPECT_EQ(slurp(home / "keep" / "file"), "k");
  EXPECT_EQ(read_index(index).size(), 1u);

  // A record whose folder is already gone loses its record only; with no
  // record the index is still rewritten.
  EXPECT_EQ(answer("uninstall_game", pair("g", "mac")), "ok null");
  EXPECT_EQ(slurp(index), "[]");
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
  struct Case {
    std::string dir;
    std::string why;
  } cases[] = {
      {"/", "it is the root folder."},
      {"/.", "it is the root folder."},
      {home.string(), home_text},
      {home.string() + "/", home_text},
      {(home / "games" / "..").string(), home_text},
      {(tmp.path / "home-link" / ".").string(), home_text},
      {tmp.path.string(), home_text},
      {data.string(), "it is the launcher's data folder or holds it."},
      {".", "it is not an absolute path."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(discard(c.dir), "error Refusing to delete \"" + c.dir + "\": " + c.why) << c.dir;
  EXPECT_EQ(slurp(home / "precious"), "p");
  EXPECT_TRUE(fs::exists(data));
}

TEST_F(RepairTest, DiscardPartialKeepsEveryFolderWithAMarker) {
  fs::path games = home / "games";
  EXPECT_EQ(discard((games / "missing").string()), "ok null");

  put_file(games / "valid" / "x", "x");
  write_marker_p(games / "valid", "g", "1", "pc", {});
  put_file(games / "damaged" / "x", "x");
  put_file(games / "damaged" / install::kMarkerFile, "{\"slug\":");
  put_file(games / "partial" / "x.part", "x");
  put_file(games / "partial" / install::kStateFile, "[]");
  put_file(games / "file", "f");
  for (const char* dir : {"valid", "damaged", "partial"}) EXPECT_EQ(discard((games / dir).string()), "ok null");
  EXPECT_TRUE(fs::exists(games / "valid" / "x"));
  EXPECT_TRUE(fs::exists(games / "damaged" / "x"));
  EXPECT_FALSE(fs::exists(games / "partial"));
  EXPECT_EQ(discard((games / "file").string()), "error Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(games / "file"));
}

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
  EXPECT_EQ(read_marker(game)->files.size(), 1u);

  auto pc = core::make_flag(), mac = core::make_flag();
  {
    std::lock_guard lock(state.installs.mutex);
    state.installs.value = {{"g|pc", pc}, {"g|mac", mac}};
  }
  EXPECT_EQ(answer("cancel_install", pair("h")), "ok null");
  EXPECT_EQ(answer("cancel_install", pair("g")), "ok null");
  EXPECT_TRUE(pc->load());
  EXPECT_FALSE(mac->load());
}

}  // namespace
}  // namespace vzl::install_repair
