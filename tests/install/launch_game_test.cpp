/*
 * Runs launch_game, stop_game and running_games against small shell scripts that stand in for
 * games, then checks the answers, the game-exited event and the lease. A launch takes the lease in
 * state.busy and enters the game in the running list; once the process ends, the event is sent and
 * the lease is given back, possibly a moment later. Tests therefore wait for the event first and
 * poll idle() next. The last test calls game_program directly to check which file is started for a
 * given exe.
 */
#include "install/launch_game.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "install/index.hpp"
#include "saves/lease.hpp"
#include "support/command_test.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vzl::install {
namespace {

using testing::put_file;
using testing::slurp;

// exec replaces the shell, so the process to be stopped is the sleep itself. Thirty seconds
// outlasts the waits below, so an early end means it was stopped.
const char* kSleeper = "#!/bin/sh\nexec sleep 30\n";

struct GameTest : testing::CommandTest {
  fs::path folder = tmp.path / "My Game";

  // Writes the state and the index record but creates none of the listed files, so a test can
  // record an exe that is missing on disk.
  void record(const std::vector<std::string>& files, const std::string& slug = "g") {
    fs::create_directories(folder);
    std::vector<FileEntry> entries;
    for (const auto& f : files) entries.push_back({f, 1, "", std::nullopt});
    write_state(folder, entries);
    upsert_index_p(commands::index_path(app), slug, folder.string(), "1", "pc");
  }
  std::string answer(std::string_view name, const std::string& args = R"({"slug":"g","platform":"pc"})") {
    return CommandTest::answer(name, args);
  }
  bool idle() {
    std::lock_guard lock(state.busy->mutex);
    return state.busy->value.empty();
  }
  // Every waiter must be done before the handle and the state go away.
  void TearDown() override {
    for (const auto& key : {"g", "h"}) raise_flag(state.running, commands::game_key(key, "pc"));
    // A raised flag only asks the waiter to finish, so it gets up to 50 × 50 ms = 2.5 seconds to
    // do so.
    for (int i = 0; i < 50 && !idle(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(idle());
  }
};

TEST_F(GameTest, LaunchHoldsTheLeaseUntilTheStoppedGameIsReported) {
  put_file(folder / "Game.exe", "MZ");
  put_file(folder / "Game.sh", kSleeper, 0755);
  record({"Game.exe"});

  EXPECT_EQ(answer("launch_game"), "ok null");
  EXPECT_EQ(answer("running_games", "{}"), R"(ok ["g|pc"])");
  EXPECT_EQ(answer("launch_game"), "error Close the game or wait for its current operation to finish.");
  // Slugs are matched with their case: stopping G answers ok but leaves g running.
  EXPECT_EQ(answer("stop_game", R"({"slug":"G","platform":"pc"})"), "ok null");
  EXPECT_EQ(answer("running_games", "{}"), R"(ok ["g|pc"])");

  auto stopped = std::chrono::steady_clock::now();
  EXPECT_EQ(answer("stop_game"), "ok null");
  ASSERT_TRUE(app.wait_for("game-exited", 1000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1000ms);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::dump(events[0].payload), R"({"platform":"pc","slug":"g"})");
  EXPECT_EQ(answer("running_games", "{}"), "ok []");
  // The event can arrive before the lease is given back, so this polls for up to 20 × 10 ms = 200
  // ms.
  for (int i = 0; i < 20 && !idle(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(idle());
}

TEST_F(GameTest, AGameThatEndsByItselfIsReported) {
  put_file(folder / "Game.exe", "MZ");
  // A non-zero exit status gives the same event as a stopped game.
  put_file(folder / "Game.sh", "#!/bin/sh\nexit 3\n", 0755);
  record({"Game.exe"});
  EXPECT_EQ(answer("launch_game"), "ok null");
  ASSERT_TRUE(app.wait_for("game-exited", 1000ms));
  EXPECT_EQ(json::dump(app.events()[0].payload), R"({"platform":"pc","slug":"g"})");
}

TEST_F(GameTest, RunsInItsOwnFolderWithoutTheLaunchersDescriptors) {
  put_file(folder / "bin" / "Game-32.exe", "MZ");
  put_file(folder / "bin" / "Game.sh",
           "#!/bin/sh\npwd > ../cwd\nif [ -e /proc/$$/fd/200 ]; then echo leaked; else echo clean; fi > ../fds\n",
           0755);
  record({"bin/Game-32.exe"});
  int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
  // dup2 leaves close-on-exec off on the copy, so a child inherits 200 unless the launch prevents
  // it.
  ASSERT_GE(::dup2(fd, 200), 0);
  ::close(fd);
  EXPECT_EQ(answer("launch_game"), "ok null");
  ::close(200);
  ASSERT_TRUE(app.wait_for("game-exited", 2000ms));
  EXPECT_EQ(slurp(folder / "cwd"), (folder / "bin").string() + "\n");
  EXPECT_EQ(slurp(folder / "fds"), "clean\n");
}

TEST_F(GameTest, ARelativeInstallFolderIsTakenFromTheLaunchersFolder) {
  put_file(folder / "bin" / "Game.exe", "MZ");
  put_file(folder / "bin" / "Game.sh", "#!/bin/sh\npwd > ../cwd\n", 0755);
  fs::create_directories(folder);
  write_state(folder, {{"bin/Game.exe", 1, "", std::nullopt}});
  // fs::relative resolves links in both paths before it compares them, so the script's working
  // folder comes out as the canonical one expected below.
  upsert_index_p(commands::index_path(app), "g", fs::relative(folder).string(), "1", "pc");
  EXPECT_EQ(answer("launch_game"), "ok null");
  ASSERT_TRUE(app.wait_for("game-exited", 2000ms));
  EXPECT_EQ(slurp(folder / "cwd"), fs::canonical(folder / "bin").string() + "\n");
}

TEST_F(GameTest, FailuresReleaseTheLease) {
  EXPECT_EQ(answer("launch_game"), "error game is not installed");
  record({"readme.txt"});
  EXPECT_EQ(answer("launch_game"), "error no launcher exe found");

  record({"Game.exe"});
  EXPECT_EQ(answer("launch_game"), "error No such file or directory (os error 2)");
  put_file(folder / "Game.exe", "MZ\x90", 0755);
  EXPECT_EQ(answer("launch_game"), "error Exec format error (os error 8)");
  // Asked twice: a lease left by the first failure would turn this answer into the busy message.
  EXPECT_EQ(answer("launch_game"), "error Exec format error (os error 8)");
  EXPECT_EQ(answer("running_games", "{}"), "ok []");
  EXPECT_TRUE(idle());
  EXPECT_TRUE(app.events().empty());

  // An empty folder of this name is enough to refuse the launch, so this step comes last.
  fs::create_directories(saves::commands::database(app, "g", "pc") / "restore-journal");
  EXPECT_EQ(answer("launch_game"),
            "error An interrupted save restore needs recovery. Open Save backups to recover it.");
}

TEST(GameProgram, ShellSiblingsAndSafeJoins) {
  testing::TempDir tmp;
  fs::path f = tmp.path / "g";
  put_file(f / "Game.exe", "MZ");
  put_file(f / "Game.sh", kSleeper, 0755);
  put_file(f / "bin" / "Tool.EXE", "MZ");
  put_file(f / "bin" / "Tool.sh", kSleeper, 0755);
  put_file(f / "Solo.exe", "MZ", 0755);
  fs::create_directories(f / "Dir.exe");
  fs::create_directories(f / "Odd.sh");
  put_file(f / "Odd.exe", "MZ");
  put_file(tmp.path / "Evil.sh", kSleeper, 0755);
  put_file(tmp.path / "evil.exe", "MZ", 0755);
  fs::create_symlink(tmp.path / "Evil.sh", f / "Evil.sh");
  put_file(f / "Evil.exe", "MZ", 0755);
  fs::create_symlink(tmp.path / "evil.exe", f / "Link.exe");

  // A bare "error" accepts any Error, while a longer text must match the message exactly. The last
  // row names an existing file inside the folder and is still refused, because its path goes
  // through "..".
  struct Case {
    std::string exe;
    std::string expected;
  } cases[] = {
      {"Game.exe", "Game.sh"},
      {"Game-32.exe", "Game.sh"},
      {"bin/Tool.EXE", "bin/Tool.sh"},
      {"bin/Tool-32.exe", "bin/Tool.sh"},
      {"Solo.exe", "Solo.exe"},
      {"Odd.exe", "Odd.exe"},    // a folder named like the script is passed over
      {"Evil.exe", "Evil.exe"},  // a script linked from outside is not used
      {"Link.exe", "error"},     // nor a launcher linked from outside
      {"Dir.exe", "error Permission denied (os error 13)"},
      {"Missing.exe", "error No such file or directory (os error 2)"},
      {"../g/Game.exe", "error"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // Made relative by text alone, so a returned link would show its own name and not its
      // target's.
      got = game_program(f, c.exe).lexically_relative(f).string();
    } catch (const Error& e) {
      got = c.expected == "error" ? "error" : std::string("error ") + e.what();
    }
    EXPECT_EQ(got, c.expected) << c.exe;
  }
}

}  // namespace
}  // namespace vzl::install
