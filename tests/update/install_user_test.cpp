// scripts/install-user.sh, run again over an installed launcher and killed at
// random points: `current` always starts a whole version, and the version
// that runs is never written in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "update/layout_fixture.hpp"

extern char** environ;

namespace vzl::testing {
namespace {

namespace fs = std::filesystem;

struct InstallUserScript : ::testing::Test {
  TempDir tmp;
  fs::path build = tmp.path / "build", home = tmp.path / "home";
  fs::path root = home / ".local/opt/org.example.vzl";
  std::string a = program_text('a'), b = program_text('b');

  static std::string program_text(char fill) { return "#!/bin/sh\n" + std::string(std::size_t{1} << 20, fill); }

  void SetUp() override {
    put_file(build / "CMakeCache.txt", "VZL_APP_ID:STRING=org.example.vzl\nVZL_VERSION:STRING=1.0.0\n");
    put_file(build / "src/lib/generated/org.example.vzl.desktop", "[Desktop Entry]\nExec=vzl-launcher\n");
    put_file(tmp.path / "a", a, 0755);
    put_file(tmp.path / "b", b, 0755);
  }

  // Starts the script in a process group of its own, with its output dropped.
  pid_t start(const std::string& program, const std::string& version) const {
    const std::string script = std::string(VZL_SOURCE_DIR) + "/scripts/install-user.sh";
    std::vector<std::string> args = {"bash",      script,  "--build",   build.string(),
                                     "--program", program, "--version", version};
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "share").string(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& s : args) argv.push_back(s.data());
    for (auto& s : env) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attr, 0);
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, "/bin/bash", &actions, &attr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start bash");
    return pid;
  }
  static int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  int run(const std::string& program, const std::string& version) const { return wait_for(start(program, version)); }

  // The content the program behind a link of the root has, or "" when the
  // link does not lead to one.
  std::string program_behind(const std::string& link) const {
    std::error_code ec;
    if (!fs::exists(root / link / "vzl-launcher", ec)) return "";
    return slurp(root / link / "vzl-launcher");
  }
  std::set<std::string> leftovers() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root / "versions"))
      if (e.path().filename().string().starts_with(".")) out.insert(e.path().filename().string());
    return out;
  }
};

TEST_F(InstallUserScript, KilledAnywhereItLeavesAWholeVersionAndNeverWritesTheRunningOne) {
  ASSERT_EQ(run((tmp.path / "a").string(), "1.0.0"), 0);
  ASSERT_EQ(link_of(root / "current"), "versions/1.0.0");
  EXPECT_TRUE(program_behind("current") == a);
  EXPECT_EQ(mode_of(root / "current/vzl-launcher"), 0755u);

  // How long one reinstall takes, so that kills fall all along it.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run((tmp.path / "b").string(), "1.0.0"), 0);
  const auto full =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_TRUE(program_behind("current") == b);
  EXPECT_EQ(leftovers(), std::set<std::string>{});

  std::mt19937 random(30);
  std::uniform_int_distribution<long> when(0, full);
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    // The running program, as the process that runs it has it open.
    const std::string live = program_behind("current");
    ASSERT_TRUE(live == a || live == b);
    int running = ::open((root / "current/vzl-launcher").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(running, 0);

    pid_t pid = start((tmp.path / (i % 2 ? "a" : "b")).string(), i % 4 == 3 ? "2.0.0" : "1.0.0");
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    ::kill(-pid, SIGKILL);
    wait_for(pid);

    std::string seen(live.size() + 1, '\0');
    ssize_t n = ::pread(running, seen.data(), seen.size(), 0);
    ::close(running);
    seen.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    EXPECT_TRUE(seen == live) << "the running program was written in place";
    const std::string now = program_behind("current");
    EXPECT_TRUE(now == a || now == b) << "current leads to " << now.size() << " bytes";
    if (fs::is_symlink(root / "previous")) {
      const std::string previous = program_behind("previous");
      EXPECT_TRUE(previous == a || previous == b) << "previous leads to " << previous.size() << " bytes";
    }
  }

  // Run to their end, an install of another version keeps the one before as
  // `previous`, and a reinstall of the running one keeps `previous`; no
  // leftover of the killed runs' kind stays from a finished run.
  fs::remove_all(root);
  ASSERT_EQ(run((tmp.path / "a").string(), "1.0.0"), 0);
  ASSERT_EQ(run((tmp.path / "b").string(), "2.0.0"), 0);
  EXPECT_EQ(link_of(root / "current"), "versions/2.0.0");
  EXPECT_EQ(link_of(root / "previous"), "versions/1.0.0");
  EXPECT_TRUE(program_behind("previous") == a);
  ASSERT_EQ(run((tmp.path / "a").string(), "2.0.0"), 0);
  EXPECT_EQ(link_of(root / "current"), "versions/2.0.0");
  EXPECT_EQ(link_of(root / "previous"), "versions/1.0.0");
  EXPECT_TRUE(program_behind("current") == a);
  EXPECT_EQ(leftovers(), std::set<std::string>{});
}

}  // namespace
}  // namespace vzl::testing
