#include "paths/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/fd.hpp"
#include "core/files.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace vzl::paths {
namespace {

TEST(SafeJoin, LexicalRules) {
  const fs::path base = "/base/dir";
  struct Case {
    std::string_view text;
    std::optional<fs::path> expected;
  } cases[] = {
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\etc", std::nullopt},
      {"..", std::nullopt},
      {"a/../b", std::nullopt},
      {"a\\..\\b", std::nullopt},
      {"a/..", std::nullopt},
      {"./a", std::nullopt},
      {".", std::nullopt},
      {std::string_view("a/b\0c", 5), std::nullopt},
      {std::string_view("\0", 1), std::nullopt},
      {"a", base / "a"},
      {"a/./b", base / "a" / "b"},
      {"a//b/", base / "a" / "b"},
      {"a\\b", base / "a" / "b"},
      {"a/.", base / "a"},
      {"...", base / "..."},
      {"C:/x", base / "C:" / "x"},
      {".hidden/f", base / ".hidden" / "f"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_join(base, c.text), c.expected) << c.text;
}

TEST(SafeJoin, SymbolicLinksMustStayBelowTheBase) {
  testing::TempDir tmp;
  fs::path base = tmp.path / "game";
  fs::create_directories(base / "data");
  fs::create_directories(tmp.path / "outside");
  testing::put_file(tmp.path / "secret", "x");
  fs::create_directory_symlink(tmp.path / "outside", base / "out");
  fs::create_directory_symlink("data", base / "in");
  fs::create_symlink(tmp.path / "secret", base / "secret-link");
  fs::create_directory_symlink(base, tmp.path / "base-link");
  // Links whose targets do not exist (yet): creating the path would follow them.
  fs::create_symlink(tmp.path / "outside" / "new.txt", base / "dangling");
  fs::create_symlink("../outside/new.txt", base / "dangling-up");
  fs::create_directory_symlink(tmp.path / "nowhere", base / "dangling-dir");
  fs::create_symlink("data/later.txt", base / "dangling-in");
  fs::create_symlink("loop", base / "loop");

  struct Case {
    fs::path base;
    std::string_view text;
    bool accepted;
  } cases[] = {
      {base, "out", false},
      {base, "out/new.txt", false},  // writing through a link that leaves
      {base, "secret-link", false},  // a link to a file outside
      {base, "in/new.txt", true},    // a link that stays inside
      {base, "data/deeper/new.txt", true},
      {base, "missing/x", true},                 // nothing on disk yet
      {tmp.path / "base-link", "data/x", true},  // the base itself through a link
      {tmp.path / "base-link", "out/x", false},
      {base, "dangling", false},
      {base, "dangling-up", false},
      {base, "dangling-dir/x", false},
      {base, "dangling-in", true},
      {base, "loop", false},
  };
  for (const auto& c : cases) {
    auto joined = safe_join(c.base, c.text);
    EXPECT_EQ(joined.has_value(), c.accepted) << c.base << " " << c.text;
    if (joined) {
      EXPECT_EQ(*joined, c.base / fs::path(std::string(c.text)).lexically_normal());
    }
  }
}

TEST(OpenJoined, OpensOnlyWhatStaysBelowTheBaseWhenItIsOpened) {
  testing::TempDir tmp;
  const fs::path base = tmp.path / "game";
  testing::put_file(base / "data/a.png", "a");
  testing::put_file(tmp.path / "secret", "secret");
  fs::create_directory_symlink("data", base / "in");
  fs::create_symlink("data/a.png", base / "a-link");
  fs::create_symlink(tmp.path / "secret", base / "out");
  fs::create_symlink(base / "data/a.png", base / "absolute");  // absolute, though it stays inside
  fs::create_directories(base / "folder");
  struct Case {
    std::string_view text;
    std::string want;  // the content, or the error's name
  } cases[] = {
      {"data/a.png", "a"},    {"in/a.png", "a"},     {"a-link", "a"},       {"out", "EXDEV"},
      {"../secret", "EXDEV"}, {"absolute", "EXDEV"}, {"missing", "ENOENT"}, {"folder", "EISDIR"},
  };
  for (const auto& c : cases) {
    core::Fd fd(open_joined(base, c.text));
    const int err = errno;
    std::string got = err == EXDEV ? "EXDEV" : err == ENOENT ? "ENOENT" : err == EISDIR ? "EISDIR" : "other";
    if (fd) {
      char buf[16];
      got.assign(buf, static_cast<std::size_t>(std::max<ssize_t>(0, ::read(fd.get(), buf, sizeof buf))));
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
  // A link put in place after any check that was made is refused all the same.
  errno = 0;
  EXPECT_EQ(core::open_regular_below(base, "out"), -1);
  EXPECT_EQ(errno, EXDEV);
}

TEST(Folder, FirstOutsideSettlesAMissingFolderOnceAndStillLooksAtEveryFileOfAPresentOne) {
  testing::TempDir tmp;
  const fs::path base = tmp.path / "game";
  fs::create_directories(base / "data");
  fs::create_directories(tmp.path / "outside");
  testing::put_file(base / "plain", "x");
  fs::create_directory_symlink(tmp.path / "outside", base / "out");
  fs::create_directory_symlink("../outside", base / "up");
  fs::create_symlink(tmp.path / "outside" / "new.txt", base / "data" / "dangling");
  fs::create_directory_symlink("data", base / "in");
  fs::create_symlink("loop", base / "loop");
  const Folder folder(base);
  struct Case {
    fs::path relative;
    bool below;
  } cases[] = {
      {"new/a/b.txt", true},     // a folder missing
      {"data/new.txt", true},    // a folder present, the file missing
      {"data/dangling", false},  // a present folder's link that leaves
      {"in/dangling", false},    // the same through a link that stays inside
      {"plain/x", true},         // below a file: nothing there to follow
      {"out/new.txt", false},    // a folder link that leaves
      {"up/deeper/new.txt", false},
      {"loop/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder.contains(c.relative), c.below) << c.relative;
    EXPECT_EQ(folder.first_outside({c.relative}), c.below ? std::nullopt : std::optional<std::size_t>(0)) << c.relative;
  }
  // Many files of one missing folder, then one whose folder is present and whose link leaves.
  std::vector<fs::path> many;
  for (int i = 0; i < 50; ++i) many.push_back(fs::path("new/a") / ("f" + std::to_string(i)));
  many.push_back("data/new.txt");
  EXPECT_EQ(folder.first_outside(many), std::nullopt);
  many.push_back("data/dangling");
  many.push_back("out/x");
  EXPECT_EQ(folder.first_outside(many), std::optional<std::size_t>(51));
}

}  // namespace
}  // namespace vzl::paths
