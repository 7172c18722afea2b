/*
 * Exercises the folder layout of an installed launcher: recognising it from a program's path,
 * unpacking a package into it, switching versions and clearing old ones. locate turns a program
 * path into a Layout, which stage, swap and prune then work on. stage fills a new folder under
 * versions without touching current; swap points current at it and previous at the version before;
 * prune keeps what these two links name. After a swap a new Layout is located from the new
 * program, because the old one still names the old version.
 */
#include "update/layout.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "engine/zip_writer.hpp"
#include "support/recording_handle.hpp"
#include "update/layout_fixture.hpp"

namespace vzl::update {
namespace {

namespace fs = std::filesystem;
using testing::link_of;
using testing::make_layout;
using testing::put_file;
using testing::TempDir;

TEST(Layout, AProgramStandsInItOnlyWhereCurrentPointsToItsVersion) {
  TempDir tmp;
  fs::path root = tmp.path / "opt" / "app";
  fs::path program = make_layout(root, "1.0.0");
  // This version has a program too, but current points to 1.0.0, so only the link tells the two
  // apart.
  put_file(root / "versions" / "0.9.0" / "vzl-launcher", "", 0755);

  auto layout = locate(program);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->root, root);
  EXPECT_EQ(layout->version, "1.0.0");
  EXPECT_EQ(mode(program), "installer");
  // The restart path goes through current, so it leads to whichever version the link names when
  // the restart happens.
  EXPECT_EQ(restart_program(program), root / "current" / "vzl-launcher");

  // Another version's program, a build tree, another name, a missing or odd link.
  EXPECT_FALSE(locate(root / "versions" / "0.9.0" / "vzl-launcher"));
  EXPECT_EQ(mode(root / "versions" / "0.9.0" / "vzl-launcher"), "portable");
  EXPECT_FALSE(locate(tmp.path / "build" / "vzl-launcher"));
  EXPECT_FALSE(locate(root / "versions" / "1.0.0" / "other"));
  EXPECT_FALSE(locate(fs::path()));
  EXPECT_EQ(restart_program(tmp.path / "build" / "vzl-launcher"), tmp.path / "build" / "vzl-launcher");
  // Removing the link leaves the version folder in place, so the program still exists and only the
  // link is missing.
  fs::remove(root / "current");
  EXPECT_FALSE(locate(program));
  fs::create_directory_symlink(root / "versions" / "1.0.0", root / "current");  // an absolute link serves too
  EXPECT_TRUE(locate(program));
}

TEST(Layout, ThePortableMarkerMakesAnyCopyPortable) {
  TempDir tmp;
  fs::path program = make_layout(tmp.path, "1.0.0");
  EXPECT_FALSE(is_portable(program));
  put_file(program.parent_path() / ".portable");
  EXPECT_TRUE(is_portable(program));
  EXPECT_EQ(mode(program), "portable");
  fs::remove(program.parent_path() / ".portable");
  fs::create_directory(program.parent_path() / ".portable");  // a folder counts as well
  EXPECT_EQ(mode(program), "portable");
  fs::remove(program.parent_path() / ".portable");
  EXPECT_EQ(mode(program), "installer");
  fs::create_directory_symlink(tmp.path / "nowhere", program.parent_path() / ".portable");  // a dangling link does not
  EXPECT_EQ(mode(program), "installer");
}

TEST(Layout, VersionNamesMustNameAFolderOfTheirOwn) {
  for (const char* good : {"1.0.0", "0.9.0-rc.1", "2.0+build_7"}) EXPECT_NO_THROW(check_version_name(good)) << good;
  // A name must be one plain path component and must not look like the working folders, with
  // .download- in front or .staging at the end, which prune deletes.
  for (const char* bad : {"", ".", "..", "../x", "1/2", ".download-x", "1.0.staging", "1 0", "a\\b"})
    EXPECT_THROW(check_version_name(bad), Error) << bad;
}

struct StageTest : ::testing::Test {
  TempDir tmp;
  // The order of these members matters: make_layout needs root, and locate finds the layout only
  // after make_layout has created the program and the current link.
  fs::path root = tmp.path / "app";
  fs::path program = make_layout(root, "1.0.0");
  Layout layout = *locate(program);
  fs::path package = tmp.path / "package.zip";

  void zip_with_tool(const std::string& version_files) {
    fs::path src = tmp.path / "src";
    put_file(src / "vzl-launcher", "#!/bin/sh\necho " + version_files + "\n", 0755);
    put_file(src / "share" / "notes.txt", version_files);
    // Zipping from inside src makes the entry names relative to it, so vzl-launcher sits at the
    // top of the package. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(testing::run_shell("cd '" + src.string() + "' && zip -qr '" + package.string() + "' ."), 0);
    fs::remove_all(src);
  }
};

TEST_F(StageTest, UnpacksSwapsAndPrunes) {
  zip_with_tool("1.1.0");
  stage(layout, package, "1.1.0");
  fs::path next = root / "versions" / "1.1.0";
  EXPECT_EQ(testing::slurp(next / "share" / "notes.txt"), "1.1.0");
  EXPECT_EQ(testing::mode_of(next / "vzl-launcher") & 0111, 0111u);
  EXPECT_FALSE(fs::exists(root / "versions" / "1.1.0.staging"));
  EXPECT_EQ(link_of(root / "current"), "versions/1.0.0");  // not switched yet

  swap(layout, "1.1.0");
  EXPECT_EQ(link_of(root / "current"), "versions/1.1.0");
  EXPECT_EQ(link_of(root / "previous"), "versions/1.0.0");
  EXPECT_TRUE(locate(next / "vzl-launcher"));
  // The old program no longer stands in the version that current names, so locate turns it away,
  // yet restart_program must still find the root from it.
  EXPECT_FALSE(locate(program));
  EXPECT_EQ(restart_program(program), root / "current" / "vzl-launcher");  // the old program restarts into the new

  // The next start keeps current and previous, and drops the rest.
  put_file(root / "versions" / "0.9.0" / "vzl-launcher");
  fs::create_directories(root / "versions" / "1.2.0.staging" / "x");
  fs::create_directories(root / "versions" / ".download-abc123");
  // Here current names 1.1.0 and previous names 1.0.0, so 0.9.0, the staging folder and the
  // download folder go.
  prune(*locate(next / "vzl-launcher"));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root / "versions")) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"1.0.0", "1.1.0"}));

  // A later update moves previous along.
  zip_with_tool("1.2.0");
  // The fixture's layout still says 1.0.0, so the second update starts from one located through
  // the 1.1.0 program.
  Layout now = *locate(next / "vzl-launcher");
  stage(now, package, "1.2.0");
  swap(now, "1.2.0");
  EXPECT_EQ(link_of(root / "previous"), "versions/1.1.0");
  prune(*locate(root / "versions" / "1.2.0" / "vzl-launcher"));
  EXPECT_FALSE(fs::exists(root / "versions" / "1.0.0"));
}

TEST_F(StageTest, RefusesABadPackageAndLeavesNothingBehind) {
  struct Case {
    std::string what;
    std::string zip;
    std::string error;
  };
  // An empty error means that the text is not compared, only that an Error is thrown.
  const std::vector<Case> cases = {
      {"hostile path", testing::ZipWriter::write({{"vzl-launcher", "x"}, {"../escape", "x"}}), ""},
      {"no program", testing::ZipWriter::write({{"readme.txt", "x"}}),
       "The update package holds no vzl-launcher program."},
      {"not executable", testing::ZipWriter::write({{"vzl-launcher", "x"}}),
       "The update package holds no vzl-launcher program."},
      {"corrupt", testing::ZipWriter::write({testing::ZipItem("vzl-launcher", "x").lie_crc(7)}), ""},
      {"not a zip", "plain text", ""},
  };
  for (const auto& c : cases) {
    put_file(package, c.zip);
    try {
      stage(layout, package, "1.1.0");
      ADD_FAILURE() << c.what;
    } catch (const Error& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(e.what(), c.error) << c.what;
      }
    }
    EXPECT_FALSE(fs::exists(root / "versions" / "1.1.0.staging")) << c.what;
    EXPECT_FALSE(fs::exists(root / "versions" / "1.1.0")) << c.what;
    EXPECT_FALSE(fs::exists(tmp.path / "escape")) << c.what;
    EXPECT_EQ(link_of(root / "current"), "versions/1.0.0");
  }
  EXPECT_THROW(stage(layout, package, "1.0.0"), Error);  // the running version is never replaced
}

}  // namespace
}  // namespace vzl::update
