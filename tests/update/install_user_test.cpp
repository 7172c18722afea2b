// scripts/install-user.sh, run again over an installed launcher and killed at
// random points: `current` always starts a whole version, and the version
// that runs is never written in place. It holds the launcher's update lock for
// its whole run, and its temporary copies lie where the next start prunes them.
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
#include "update/layout.hpp"
#include "update/layout_fixture.hpp"

extern char** environ;

namespace vzl::testing {
namespace {

namespace fs = std::filesystem;

// How a test runs the script beyond the program and the version.
struct Options {
  std::vector<std::string> args;  // more arguments
  fs::path errors = "/dev/null";  // where its standard error goes
  std::string path_first;         // a folder searched before the system's on PATH
};

struct InstallUserScript : ::testing::Test {
  TempDir tmp;
  fs::path build = tmp.path / "build", home = tmp.path / "home", scratch = tmp.path / "tmp";
  fs::path root = home / ".local/opt/org.example.vzl";
  std::string a = program_text('a'), b = program_text('b');

  static std::string program_text(char fill) { return "#!/bin/sh\n" + std::string(std::size_t{1} << 20, fill); }

  void SetUp() override {
    put_file(build / "CMakeCache.txt", "VZL_APP_ID:STRING=org.example.vzl\nVZL_VERSION:STRING=1.0.0\n");
    put_file(build / "src/lib/generated/org.example.vzl.desktop", "[Desktop Entry]\nExec=vzl-launcher\n");
    put_file(tmp.path / "a", a, 0755);
    put_file(tmp.path / "b", b, 0755);
    fs::create_directories(scratch);
  }

  // Starts the script in a process group of its own, with its output dropped;
  // its temporary folder is `scratch`.
  pid_t start(const std::string& program, const std::string& version, const Options& options = {}) const {
    const std::string script = std::string(VZL_SOURCE_DIR) + "/scripts/install-user.sh";
    std::vector<std::string> args = {"bash",      script,  "--build",   build.string(),
                                     "--program", program, "--version", version};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = {
        "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "share").string(), "TMPDIR=" + scratch.string(),
        "PATH=" + (options.path_first.empty() ? "" : options.path_first + ":") + "/usr/bin:/bin"};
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
    ::posix_spawn_file_actions_addopen(&actions, 2, options.errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
  int run(const std::string& program, const std::string& version, const Options& options = {}) const {
    return wait_for(start(program, version, options));
  }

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

TEST_F(InstallUserScript, WaitsABoundedTimeForAnUpdateOfTheInstallThenRefuses) {
  ASSERT_EQ(run((tmp.path / "a").string(), "1.0.0"), 0);
  const update::Layout layout{root, "1.0.0"};
  const fs::path errors = tmp.path / "errors";
  using Clock = std::chrono::steady_clock;

  // Held throughout: it gives up after the wait it was given and changes nothing.
  Options options;
  options.errors = errors;
  core::Fd held = update::try_lock(layout);
  ASSERT_TRUE(held);
  auto t0 = Clock::now();
  options.args = {"--wait", "1"};
  int status = run((tmp.path / "b").string(), "2.0.0", options);
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(900));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(slurp(errors), "install-user: another update of " + root.string() + " holds " + root.string() +
                               "/.update.lock; try again when it has finished.\n");
  EXPECT_EQ(link_of(root / "current"), "versions/1.0.0");
  EXPECT_FALSE(fs::exists(root / "versions/2.0.0"));
  EXPECT_EQ(leftovers(), std::set<std::string>{});
  EXPECT_TRUE(fs::is_empty(scratch));

  // Released during the wait: it installs once the update has ended.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  t0 = Clock::now();
  options.args = {"--wait", "30"};
  status = run((tmp.path / "b").string(), "2.0.0", options);
  release.join();
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(status, 0) << slurp(errors);
  EXPECT_EQ(link_of(root / "current"), "versions/2.0.0");
  EXPECT_TRUE(program_behind("current") == b);
}

TEST_F(InstallUserScript, WhileItRunsTheLauncherNeitherUpdatesNorPrunesAndTheNextStartRemovesAKilledRunsCopy) {
  ASSERT_EQ(run((tmp.path / "a").string(), "1.0.0"), 0);
  const update::Layout layout{root, "1.0.0"};

  // A stand-in for sync(1) holds the run at its first flush of a copy.
  const fs::path stubs = tmp.path / "stubs", paused = tmp.path / "paused", go = tmp.path / "go";
  put_file(stubs / "sync",
           "#!/bin/sh\n: >'" + paused.string() + "'\nwhile [ ! -e '" + go.string() +
               "' ]; do sleep 0.05; done\nexec /bin/sync \"$@\"\n",
           0755);
  Options held_at_flush;
  held_at_flush.path_first = stubs.string();
  pid_t pid = start((tmp.path / "b").string(), "2.0.0", held_at_flush);
  for (int i = 0; i < 400 && !fs::exists(paused); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(paused));

  // The launcher meanwhile: no update of its own, and its start-up prune
  // leaves the copy being made.
  const std::set<std::string> copying = leftovers();
  ASSERT_EQ(copying.size(), 1u);
  EXPECT_TRUE(copying.begin()->starts_with(".install-"));
  EXPECT_FALSE(update::try_lock(layout));
  update::prune(layout);
  EXPECT_EQ(leftovers(), copying);

  // Killed there, it leaves nothing in the temporary folder, and its copy
  // below `versions` for the next start.
  ::kill(-pid, SIGKILL);
  wait_for(pid);
  EXPECT_TRUE(fs::is_empty(scratch));
  EXPECT_EQ(leftovers(), copying);
  // The lock goes once the last process of the run (the stand-in, killed with
  // it but not waited for) has ended.
  bool free = false;
  for (int i = 0; i < 200 && !(free = static_cast<bool>(update::try_lock(layout))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(free);
  update::prune(layout);
  EXPECT_EQ(leftovers(), std::set<std::string>{});
  EXPECT_EQ(link_of(root / "current"), "versions/1.0.0");
  EXPECT_TRUE(program_behind("current") == a);

  // Let through, a run installs as before.
  put_file(go);
  EXPECT_EQ(run((tmp.path / "b").string(), "2.0.0", held_at_flush), 0);
  EXPECT_EQ(link_of(root / "current"), "versions/2.0.0");
}

}  // namespace
}  // namespace vzl::testing
