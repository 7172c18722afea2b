/*
 * Checks the walk and the removal of folder trees on real folders under a temporary path. Both
 * start from a parent descriptor and a name, so the tests open the temporary folder and pass the
 * tree's name below it. A file kept beside each tree shows whether removal strays outside.
 */
#include "core/tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/error.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace vzl::core {
namespace {

using testing::put_file;
using testing::slurp;

// Builds `levels` nested folders "d" below `top`, each holding a file, one
// descriptor at a time (the whole path is longer than the system allows).
void make_deep_tree(const fs::path& top, int levels) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < levels; ++i) {
    int file = ::openat(fd, "f", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    // The next folder is opened through fd before fd is closed, so at most two folder descriptors
    // are open at a time.
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

int open_dir(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

TEST(Tree, RemovesATreeDeeperThanTheDescriptorLimit) {
  testing::TempDir tmp;
  make_deep_tree(tmp.path / "deep", 2000);
  put_file(tmp.path / "keep" / "file", "k");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child lowers its own limit to 1024, so the test process keeps its descriptors; a removal
  // holding one per level would run out before level 2000. It leaves through _exit, which skips
  // the destructor of tmp and the rest of the test run.
  if (pid == 0) {
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    int parent = open_dir(tmp.path);
    try {
      remove_tree_at(parent, "deep");
    } catch (const Error&) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(tmp.path / "deep"));
  EXPECT_EQ(slurp(tmp.path / "keep" / "file"), "k");
}

TEST(Tree, NeverFollowsALinkAndStopsWhenAsked) {
  testing::TempDir tmp;
  put_file(tmp.path / "keep" / "file", "k");
  put_file(tmp.path / "t" / "a" / "x", "x");
  put_file(tmp.path / "t" / "b" / "stop", "s");
  fs::create_directory_symlink(tmp.path / "keep", tmp.path / "t" / "a" / "to-keep");
  fs::create_symlink(tmp.path / "keep" / "file", tmp.path / "t" / "to-file");
  int parent = open_dir(tmp.path);

  // A walk sees every entry once and can be stopped.
  std::vector<std::string> seen;
  TreeVisitor find;
  find.entry = [&](int, const std::string& name, const struct stat&, std::size_t depth) {
    seen.push_back(name + "@" + std::to_string(depth));
    return name != "stop";
  };
  EXPECT_FALSE(walk_tree(parent, "t", find));
  // The order of siblings in a folder is not fixed, so look for the entry instead of comparing the
  // list; stop lies two levels below t.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "stop@2"), seen.end());
  EXPECT_TRUE(fs::exists(tmp.path / "t" / "b" / "stop"));

  remove_tree_at(parent, "t");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path / "t")));
  EXPECT_EQ(slurp(tmp.path / "keep" / "file"), "k");
  // Removing a name that is gone is an error, not a silent success.
  EXPECT_THROW(remove_tree_at(parent, "t"), Error);
  ::close(parent);
}

}  // namespace
}  // namespace vzl::core
