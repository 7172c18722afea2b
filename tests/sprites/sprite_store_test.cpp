/*
 * Checks slug and file-name rules, the cache of published manifests, the local manifest command
 * and the developer root lookup. Pure name checks stand alone; the other tests share a fixture
 * whose private data folder they fill with files before calling the store directly or through the
 * command dispatcher. Many cases plant a decoy file next to the real one, so a passing result
 * shows which name was matched, not merely that something was found.
 */
#include "sprites/sprite_store.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "support/command_test.hpp"

namespace vzl::sprite_store {
namespace {

namespace fs = std::filesystem;
using testing::put_file;

TEST(SpriteStore, SlugsAndSpriteFileNames) {
  for (const char* slug : {"demo", "a-1", "0"}) EXPECT_TRUE(valid_slug(slug)) << slug;
  // Capitals, dots, separators, blanks and non-ASCII letters are refused, which keeps a slug such
  // as ".." from steering a file name built from it.
  for (const char* slug : {"", "Demo", "a.b", "a/b", "a b", "..", "é"}) EXPECT_FALSE(valid_slug(slug)) << slug;
  // The extension is compared without regard to case, and a folder in front of the name is
  // allowed.
  for (const char* name : {"a.model3.json", "A.MOC3", "x/e.exp3.json", "m.motion3.json", "c.cdi3.json",
                           "p.physics3.json", "a.png", "b.WebP"})
    EXPECT_TRUE(is_sprite_file(name)) << name;
  for (const char* name : {"a.json", "a.txt", "a.png.txt", "moc3", "a.jpg"}) EXPECT_FALSE(is_sprite_file(name)) << name;
}

struct SpriteFilesTest : testing::CommandTest {
  // Base class members are constructed first, so app already exists when this initializer runs.
  fs::path data = app.files_dir();
};

TEST_F(SpriteFilesTest, ThePublishedCacheIsWrittenReadAndCleared) {
  // Neither "new" nor "folder" exists yet, so the write has to create the parents.
  write_published(data / "new" / "folder", "demo", "{\"a\":1}");
  EXPECT_EQ(testing::slurp(data / "new/folder/sprites-published-demo.json"), "{\"a\":1}");
  write_published(data, "demo", "first");
  write_published(data, "demo", "second");
  EXPECT_EQ(read_published(data, "demo").value_or("none"), "second");
  EXPECT_EQ(published_path(data, "demo").value(), data / "sprites-published-demo.json");
  EXPECT_FALSE(published_path(data, "Demo"));
  try {
    // The quote and backslash must come back escaped in the message.
    write_published(data, "a\"b\\c", "x");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), R"(invalid game slug: "a\"b\\c")");
  }
  put_file(data / "sprites-published-bad.json", "\xFF\xFE");
  EXPECT_FALSE(read_published(data, "bad"));  // not UTF-8

  clear_published(data, "demo");
  clear_published(data, "demo");  // already gone
  clear_published(data, "../x");  // invalid: nothing done
  EXPECT_FALSE(read_published(data, "demo"));

  write_published(data, "one", "1");
  write_published(data, "two", "2");
  // Lacks "published" in its name, so clearing every published manifest must leave it alone.
  put_file(data / "sprites-two.json", "local");
  // The temporaries of writes killed before their rename; other files' temporaries stay.
  const fs::path leftover = data / (".sprites-published-one.json." + core::time_id() + ".tmp");
  const fs::path other = data / (".installed.json." + core::time_id() + ".tmp");
  put_file(leftover, "partial");
  put_file(other, "partial");
  clear_all_published(data);
  EXPECT_FALSE(fs::exists(data / "sprites-published-one.json"));
  EXPECT_FALSE(fs::exists(data / "sprites-published-two.json"));
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(data / "sprites-two.json"));
}

TEST_F(SpriteFilesTest, ManifestGetAnswersTheLocalFileOrNull) {
  put_file(data / "sprites-demo.json", R"({"gameSlug":"demo"})");
  // This file exists, so the null for "Demo" below comes from the slug check and not from a
  // missing file.
  put_file(data / "sprites-Demo.json", "upper");
  EXPECT_EQ(answer("sprite_manifest_get", R"({"slug":"demo"})"), R"(ok "{\"gameSlug\":\"demo\"}")");
  EXPECT_EQ(answer("sprite_manifest_get", R"({"slug":"Demo"})"), "ok null");
  EXPECT_EQ(answer("sprite_manifest_get", R"({"slug":"none"})"), "ok null");
  EXPECT_EQ(answer("sprite_manifest_get", R"({"slug":"../sprites-demo"})"), "ok null");
}

TEST_F(SpriteFilesTest, TheDeveloperToolsAreNotAvailableAndTouchNothing) {
  EXPECT_EQ(answer("sprite_root_set", R"({"slug":"demo","path":"/tmp"})"), "error Not available.");
  EXPECT_EQ(answer("sprite_root_get", R"({"slug":"demo"})"), "error Not available.");
  EXPECT_EQ(answer("sprite_files", R"({"slug":"demo"})"), "error Not available.");
  EXPECT_EQ(answer("sprite_rpy_sources", R"({"slug":"demo"})"), "error Not available.");
  EXPECT_EQ(answer("sprite_manifest_set", R"({"slug":"demo","json":"{}"})"), "error Not available.");
  EXPECT_FALSE(fs::exists(data / kRootsFile));
}

TEST_F(SpriteFilesTest, DeveloperFolders) {
  // One entry of the wrong type voids the whole file: with "x":5 present, the valid path for
  // "demo" is not returned either. An unrelated string entry does no harm.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"demo":"/dev/sprites","x":"/x"})", "/dev/sprites"},
      {R"({"x":"/x"})", "none"},
      {R"({"demo":"relative/folder"})", "none"},
      {R"({"demo":"/dev/sprites","x":5})", "none"},
      {R"(["/dev/sprites"])", "none"},
      {R"({"demo":)", "none"},
  };
  for (const auto& [file, want] : cases) {
    put_file(data / kRootsFile, file);
    auto root = read_root(data, "demo");
    EXPECT_EQ(root ? root->string() : "none", want) << file;
  }
  fs::remove(data / kRootsFile);
  EXPECT_FALSE(read_root(data, "demo"));
}

}  // namespace
}  // namespace vzl::sprite_store
