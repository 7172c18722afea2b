/*
 * Runs the file helpers on real folders and environment variables. publish_json() leaves its new
 * document as the only file of a folder, write_file_atomic() replaces a single file, and
 * remove_stale_temporaries() clears what interrupted writes left behind. time_id() and
 * time_digits() supply the names that the sweep recognises.
 */
#include "core/files.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "core/error.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace vzl::core {
namespace {

// Puts an environment variable back when the test ends, also after a failed ASSERT; the
// environment belongs to the whole process, so later tests would see the change.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    // The value is copied because a later setenv() may invalidate the pointer from getenv().
    if (const char* v = std::getenv(name.c_str())) old = v;
  }
  ~EnvGuard() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// A folder that cannot be listed after the rename fails the publish, so
// leftovers it means to remove never stay unnoticed. Root may list any
// folder, so as root the publish runs as "nobody".
TEST(Files, PublishReportsAFolderItCannotList) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path / "docs";
  fs::create_directories(dir);
  testing::put_file(dir / "1.json", "{}");
  auto fails = [&] {
    try {
      publish_json(dir, "2", "{}");
    } catch (const Error&) {
      return true;
    }
    return false;
  };
  bool failed = false;
  if (::getuid() != 0) {
    ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);  // write and enter, not list
    failed = fails();
  } else {
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chmod(tmp.path.c_str(), 0711), 0);  // mkdtemp's folder: only its owner may enter
    // Mode 0300 grants its rights to the owner alone, so the folder has to belong to nobody before
    // the child can write there.
    ASSERT_EQ(::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);
    // A child gives up root, since the test process could not get it back after setuid().
    pid_t child = ::fork();
    if (child == 0) {
      // The group goes first: after setuid() the right to change it is gone. Exit codes are 0 for
      // a publish that failed as wanted, 1 for one that succeeded and 2 for a user switch that did
      // not work. _exit() keeps the child from running destructors, which would remove the
      // parent's folder.
      if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
      ::_exit(fails() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
    failed = WEXITSTATUS(status) == 0;
  }
  ::chmod(dir.c_str(), 0700);
  EXPECT_TRUE(failed) << "publish_json answered success";
  // The document is already in place when the listing fails, so an error from publish_json() does
  // not mean that nothing was written.
  EXPECT_TRUE(fs::exists(dir / "2.json"));
}

TEST(Files, DataDirFollowsXdgThenHome) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(data_dir("app.id"), fs::path("/x/data/app.id"));
  setenv("XDG_DATA_HOME", "relative", 1);  // relative values are ignored
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(data_dir("app.id"), fs::path("/home/u/.local/share/app.id"));
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(data_dir("app.id"), fs::path("/home/u/.local/share/app.id"));
}

// The fixed width of both digit groups makes string order follow creation order, even for two ids
// taken one right after the other.
TEST(Files, TimeIdsAreOrderedAndShaped) {
  std::string a = time_id(), b = time_id();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9]{39}-[0-9]{10}")));
  EXPECT_LT(a, b);
  EXPECT_EQ(time_digits().size(), 39u);
}

TEST(Files, PublishReplacesEveryOtherFile) {
  testing::TempDir tmp;
  fs::path dir = tmp.path / "store";
  auto first = publish_json(dir, time_id(), R"({"n":1})");
  // The unnamed stream closes at the end of the statement, so the stray file is complete before
  // the next publish.
  std::ofstream(dir / "stray.part") << "partial";
  auto second = publish_json(dir, time_id(), R"({"n":2})");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], second);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(read_file(second), R"({"n":2})");
  // create-new: an existing ".part" of the same name is never overwritten
  std::ofstream(dir / "same.part") << "x";
  EXPECT_THROW(publish_json(dir, "same", "{}"), Error);
}

TEST(Files, AtomicWriteLeavesNoTemporaries) {
  testing::TempDir tmp;
  fs::path f = tmp.path / "index.json";
  write_file_atomic(f, "one");
  write_file_atomic(f, "two");
  EXPECT_EQ(read_file(f), "two");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path), fs::directory_iterator()), 1);
  EXPECT_THROW(read_file(tmp.path / "missing"), Error);
}

TEST(Files, IsWithinComparesWholeComponents) {
  struct Case {
    const char* base;
    const char* path;
    bool within;
  };
  // The base counts as lying within itself, and a slash at its end does not matter. /a/bc starts
  // with the text /a/b but is another component, so it is outside.
  for (const Case& c : {Case{"/a/b", "/a/b/c", true}, Case{"/a/b/", "/a/b/c", true}, Case{"/a/b/", "/a/b", true},
                        Case{"/a/b/", "/a", false}, Case{"/a/b", "/a/bc", false}, Case{"/a/b", "/x/b/c", false}}) {
    EXPECT_EQ(is_within(c.base, c.path), c.within) << c.base << " " << c.path;
  }
}

TEST(Files, StaleTemporariesOfAtomicWritesAreRemoved) {
  testing::TempDir tmp;
  const std::string id = time_id();
  const std::string digits = time_digits();
  const fs::path old_tmp = tmp.path / (".installed.json." + id + ".tmp");
  const fs::path old_part = tmp.path / (digits + ".part");
  const fs::path fresh_tmp = tmp.path / (".installed.json." + time_id() + ".tmp");
  // Names that only look similar, a link and a folder of such a name stay.
  const std::vector<fs::path> kept = {
      tmp.path / "installed.json",
      tmp.path / (".x." + id + ".tmpx"),
      tmp.path / ("." + id + ".tmp"),
      tmp.path / (digits + "1.part"),
      tmp.path / ("installed.json." + id + ".tmp"),
      tmp.path / "game.part",
  };
  for (const auto& p : kept) testing::put_file(p, "k");
  for (const auto& p : {old_tmp, old_part, fresh_tmp}) testing::put_file(p, "{");
  fs::create_symlink(tmp.path / "installed.json", tmp.path / (".link." + id + ".tmp"));
  fs::create_directories(tmp.path / (".dir." + id + ".tmp"));
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // All the ids were made just now, so the age comes from the file's modification time and not
  // from its name.
  for (const auto& p : {old_tmp, old_part}) fs::last_write_time(p, an_hour_ago);

  EXPECT_TRUE(is_atomic_temporary(old_tmp.filename().native()));
  EXPECT_TRUE(is_atomic_temporary(old_part.filename().native()));
  remove_stale_temporaries(tmp.path);
  EXPECT_FALSE(fs::exists(old_tmp));
  EXPECT_FALSE(fs::exists(old_part));
  EXPECT_TRUE(fs::exists(fresh_tmp));  // a write that may still be going on
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  // symlink_status() looks at the link itself; exists() on the path would follow it to
  // installed.json.
  EXPECT_TRUE(fs::exists(fs::symlink_status(tmp.path / (".link." + id + ".tmp"))));
  EXPECT_TRUE(fs::is_directory(tmp.path / (".dir." + id + ".tmp")));
  remove_stale_temporaries(tmp.path / "missing");  // no folder: nothing to do
}

}  // namespace
}  // namespace vzl::core
