/*
 * Tests the rules for save folders on disk: which folders may be registered, how relative names
 * are joined to a root, how trees are listed and deleted, and how the settings document is
 * published and read back. The outcome helper turns a call into "ok" or its error text, so most
 * refusals are compared word for word. Tests that touch the disk use their own temporary
 * directory, so they share no files. Inside a test the steps build on each other, because what one
 * leaves behind is the setting for the next.
 */
#include "saves/locations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "saves/database.hpp"
#include "saves/saves.hpp"
#include "saves/saves_fixture.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {
namespace {

using testing::outcome;
using testing::put_file;

const char* kLinks = "Save folders cannot contain symbolic links.";
const char* kOverlap = "Save folders must not overlap each other or backup storage.";
const char* kChoose = "Choose a game's save folder.";
const char* kUnsafe = "Unsafe path in backup.";

// Members initialise in declaration order, so tmp must stay before data, and data before db.
// Nothing here creates db, which lets a test put a link in its place.
struct Locations : ::testing::Test {
  testing::TempDir tmp;
  fs::path data = tmp.path / "data";
  fs::path db = db_path(data, "g", "pc");
  std::string refusal(const std::vector<std::string>& roots) {
    return outcome([&] { locations::validate_roots(db, roots); });
  }
};

TEST_F(Locations, ValidateRootsAcceptsDistinctFoldersAsCanonicalPaths) {
  fs::create_directories(tmp.path / "a" / "sub");
  fs::create_directories(tmp.path / "b");
  // The ".." is resolved: a/sub/.. comes back as a. Callers must go on with the returned paths,
  // not the ones passed in.
  auto roots = locations::validate_roots(db, {(tmp.path / "a" / "sub" / "..").string(), (tmp.path / "b").string()});
  EXPECT_EQ(roots, (std::vector<std::string>{(tmp.path / "a").string(), (tmp.path / "b").string()}));
  EXPECT_TRUE(locations::validate_roots(db_path(data, "h", "pc"), {}).empty());
  EXPECT_TRUE(fs::is_directory(db_path(data, "h", "pc")));  // made even for no folders
}

TEST_F(Locations, ValidateRootsRefusals) {
  fs::create_directories(tmp.path / "a" / "sub");
  fs::create_directories(tmp.path / "ab");
  fs::create_directories(tmp.path / "real");
  fs::create_directory_symlink(tmp.path / "real", tmp.path / "link");
  put_file(tmp.path / "file");
  fs::create_directories(db / "inside");
  fs::create_directories(db_path(data, "other", "pc") / "x");
  const std::string a = (tmp.path / "a").string();
  // Equal folders and nesting in either order are refused, so the order of the list cannot hide an
  // overlap.
  EXPECT_EQ(refusal({a, a}), kOverlap);
  EXPECT_EQ(refusal({a, a + "/sub"}), kOverlap);
  EXPECT_EQ(refusal({a + "/sub", a}), kOverlap);
  EXPECT_EQ(refusal({a, (tmp.path / "ab").string()}), "ok");  // /a/b does not lie in /a/bc
  // Storage overlap also counts both ways: a folder inside db and a folder that contains db are
  // refused. A folder in another game's database passes, because only the db given is compared.
  EXPECT_EQ(refusal({(db / "inside").string()}), kOverlap);
  EXPECT_EQ(refusal({data.string()}), kOverlap);
  EXPECT_EQ(refusal({(db_path(data, "other", "pc") / "x").string()}), "ok");
  EXPECT_EQ(refusal({(tmp.path / "link").string()}), kLinks);
  // By text alone link/../a shortens to a, which is accepted above. The refusal shows that links
  // are looked for before ".." is folded away.
  EXPECT_EQ(refusal({(tmp.path / "link" / ".." / "a").string()}), kLinks);
  EXPECT_EQ(refusal({"/"}), kChoose);
  EXPECT_EQ(refusal({(tmp.path / "file").string()}), kChoose);
  EXPECT_NE(refusal({(tmp.path / "missing").string()}).find("No such file"), std::string::npos);
}

TEST_F(Locations, LinksCountBelowTheDataFolderOnly) {
  // A linked folder above the data folder (like a linked ~/.local/share) is
  // the user's setup; a link inside the save store is refused.
  fs::create_directories(tmp.path / "real-share" / "data");
  fs::create_directory_symlink(tmp.path / "real-share", tmp.path / "share");
  // The link sits above data in this path, so the publish and the read below both have to go
  // through it.
  fs::path linked_db = db_path(tmp.path / "share" / "data", "g", "pc");
  fs::create_directories(tmp.path / "saves");
  EXPECT_EQ(outcome([&] { locations::validate_roots(linked_db, {(tmp.path / "saves").string()}); }), "ok");
  EXPECT_EQ(outcome([&] { publish_json(linked_db, linked_db / "config", Config{}); }), "ok");
  EXPECT_EQ(config(linked_db).roots, std::vector<std::string>{});

  fs::create_directories(tmp.path / "elsewhere");
  fs::create_directories(data / "save-backups");
  // Works only while db does not exist yet, hence only its parent was created above.
  fs::create_directory_symlink(tmp.path / "elsewhere", db);
  EXPECT_EQ(outcome([&] { publish_json(db, db / "config", Config{}); }), kLinks);
  // Still empty, so the refusal came before any folder or file was made through the link.
  EXPECT_TRUE(fs::is_empty(tmp.path / "elsewhere"));
  // A well-formed document behind the link, so the refused read cannot be blamed on missing or bad
  // content.
  put_file(tmp.path / "elsewhere" / "config" / "1-1.json", R"({"roots":[],"automatic":true})");
  EXPECT_EQ(outcome([&] { config(db); }), kLinks);
}

TEST(SafeRelative, AcceptsPlainNamesOnly) {
  // Dots within a longer name, as in "..a", are no parent step. Paths compare part by part, so
  // a/./b must keep its "." in the result.
  for (std::string ok : {"a/b", "a//b", "a/./b", "a/b/", "a:b", "..a/b.."})
    EXPECT_EQ(outcome([&] { EXPECT_EQ(locations::safe_relative("/r", ok), fs::path("/r") / ok); }), "ok") << ok;
  // A leading "./" is refused although an inner one passes. The explicit length 3 keeps the zero
  // byte; without it the string would end at "a" and be accepted.
  for (std::string bad : {std::string(), std::string("/a"), std::string("./a"), std::string("a/../b"),
                          std::string(".."), std::string("a/.."), std::string("a\0b", 3)})
    EXPECT_EQ(outcome([&] { locations::safe_relative("/r", bad); }), kUnsafe) << bad;
}

TEST(Walk, ListsRegularFilesInByteOrder) {
  testing::TempDir tmp;
  put_file(tmp.path / "b");
  put_file(tmp.path / "a" / "z");
  put_file(tmp.path / "B");
  put_file(tmp.path / "colon:name");
  fs::create_directories(tmp.path / "empty" / "deeper");
  // The order is by bytes of the whole relative path: "B" (0x42) precedes "a/z" (0x61). Empty
  // folders leave no entry.
  EXPECT_EQ(locations::walk(tmp.path), (std::vector<std::string>{"B", "a/z", "b", "colon:name"}));
  EXPECT_TRUE(locations::walk(tmp.path / "empty").empty());

  fs::create_symlink(tmp.path / "b", tmp.path / "a" / "link");
  EXPECT_EQ(outcome([&] { locations::walk(tmp.path); }), kLinks);
  // The link has to go first, or the walk would still be refused for it and not for the pipe.
  fs::remove(tmp.path / "a" / "link");
  ASSERT_EQ(::mkfifo((tmp.path / "a" / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(outcome([&] { locations::walk(tmp.path); }), "Unsupported file type in saves.");
}

TEST(RemoveTree, DeletesOnlyAfterAWalkSucceeded) {
  testing::TempDir tmp;
  EXPECT_EQ(outcome([&] { locations::remove_tree(tmp.path / "missing"); }), "ok");
  put_file(tmp.path / "t" / "a" / "f");
  put_file(tmp.path / "outside");
  fs::create_symlink(tmp.path / "outside", tmp.path / "t" / "a" / "link");
  EXPECT_EQ(outcome([&] { locations::remove_tree(tmp.path / "t"); }), kLinks);
  // The file next to the link survives, so the whole tree is checked before the first deletion.
  EXPECT_TRUE(fs::exists(tmp.path / "t" / "a" / "f"));
  EXPECT_NE(outcome([&] { locations::remove_tree(tmp.path / "outside"); }), "ok");
  EXPECT_TRUE(fs::exists(tmp.path / "outside"));
  fs::remove(tmp.path / "t" / "a" / "link");
  EXPECT_EQ(outcome([&] { locations::remove_tree(tmp.path / "t"); }), "ok");
  EXPECT_FALSE(fs::exists(tmp.path / "t"));
}

TEST(SaveDatabase, PublishingLeavesOneCurrentDocument) {
  testing::TempDir tmp;
  fs::path db = db_path(tmp.path / "data", "g", "pc");
  EXPECT_EQ(json::write(config(db)), R"({"roots":[],"automatic":true})");
  // None of these three names counts as a document. Each file holds "x", which is not JSON, so
  // reading one would fail instead of giving the defaults.
  put_file(db / "config" / "1.part", "x");
  put_file(db / "config" / "notes.txt", "x");
  put_file(db / "config" / ".json", "x");
  EXPECT_EQ(json::write(config(db)), R"({"roots":[],"automatic":true})");  // no document yet
  publish_json(db, db / "config", Config{{"/x"}, false});
  publish_json(db, db / "config", Config{{"/y"}, true});
  auto left = testing::names(db / "config");
  ASSERT_EQ(left.size(), 1u);
  // 50 characters of identifier plus 5 for ".json".
  EXPECT_EQ(left[0].size(), 50u + 5u);
  EXPECT_TRUE(left[0].ends_with(".json"));
  EXPECT_EQ(testing::slurp(db / "config" / left[0]), R"({"roots":["/y"],"automatic":true})");

  // A damaged newest document is an error; the older one is never used.
  put_file(db / "config" / "99999999999999999999999999999999999999999-0000000000.json", R"({"roots":[]})");
  EXPECT_NE(outcome([&] { config(db); }).find("automatic"), std::string::npos);
  put_file(db / "config" / "99999999999999999999999999999999999999999-0000000000.json", "x", 0);
  // Grows the file to 65 MiB (68157440 bytes). The error names the size, not the syntax, so the
  // limit is checked before parsing.
  fs::resize_file(db / "config" / "99999999999999999999999999999999999999999-0000000000.json", 65ull << 20);
  EXPECT_EQ(outcome([&] { config(db); }),
            "Damaged save data: 99999999999999999999999999999999999999999-0000000000.json is too large.");
}

TEST(SaveDatabase, IdentifiersSortInCreationOrder) {
  std::string a = new_id(), b = new_id();
  EXPECT_EQ(a.size(), 50u);
  // 39 characters, a dash and 10 more make the 50. With a fixed width, plain text comparison gives
  // the order.
  EXPECT_EQ(a[39], '-');
  EXPECT_LT(a, b);
}

TEST(SaveDatabase, ConfigureReplacesFoldersAndKeepsTheSetting) {
  testing::TempDir tmp;
  fs::path db = db_path(tmp.path / "data", "g", "pc");
  fs::create_directories(tmp.path / "s");
  // The default is true, so a false that survives configure was carried over and not reset.
  publish_json(db, db / "config", Config{{}, false});
  configure(db, {(tmp.path / "s" / ".").string()});
  EXPECT_EQ(json::write(config(db)), R"({"roots":[")" + (tmp.path / "s").string() + R"("],"automatic":false})");
  configure(db, {});
  EXPECT_EQ(json::write(config(db)), R"({"roots":[],"automatic":false})");
  // The bare folder is enough to count as an interrupted restore. The folder /nowhere is not what
  // gets reported, so this check runs before the folders are validated.
  fs::create_directories(db / "restore-journal");
  EXPECT_EQ(outcome([&] { configure(db, {"/nowhere"}); }),
            "Recover the interrupted restore before changing save folders.");
}

}  // namespace
}  // namespace vzl::saves
