/*
 * Checks how a list of installed paths becomes the exe to start. is_launcher filters single paths,
 * list_launch_targets keeps one game's 64-bit and 32-bit variants with the preferred one first,
 * and pick_launch_target returns that first exe. resolve_launch_exe lets a stored choice win while
 * it is still in the list. The last test goes through the launch_targets and set_launch_exe
 * commands, where the choice is kept in the index record.
 */
#include "install/launch_targets.hpp"

#include <gtest/gtest.h>

#include "commands/context/data_folder.hpp"
#include "install/index.hpp"
#include "support/command_test.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

// The extension is matched without regard to case. A lib folder counts only as a whole path
// component, so libs/a.exe and lib.exe pass, while python also matches at the start of a longer
// name such as PYTHON39.
TEST(IsLauncher, Rules) {
  for (const char* yes :
       {"Game.EXE", "bin/Game.exe", "x/y/z.exe", ".exe", "GAME.Exe", "libs/a.exe", "lib.exe", "\xC3\x84pfel.EXE"})
    EXPECT_TRUE(is_launcher(yes)) << yes;
  for (const char* no : {"lib/tool.exe", "game/lib/x.exe", "LIB/x.exe", "readme.txt", "exe", "Python.exe",
                         "renpy/PYTHON39/x.exe", "game.exe.bak"})
    EXPECT_FALSE(is_launcher(no)) << no;
}

std::vector<std::string> exes(const std::vector<LaunchTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.exe + " " + t.arch + " " + t.label);
  return out;
}

// The shallower path wins, as bin/Game.exe does over bin/x64/Game.exe, and at equal depth the
// earlier one. Variants must share the folder with its exact case, though file names compare
// without case: Bin/Game-32.exe is dropped beside bin/Game.exe.
TEST(ListLaunchTargets, Examples) {
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> expected;
  } cases[] = {
      {{"lib/tool.exe", "data/tool.exe", "Game-32.exe", "Game.exe", "game-32.EXE", "Other.exe"},
       {"Game.exe x64 64-bit", "Game-32.exe x86 32-bit", "game-32.EXE x86 32-bit"}},
      {{"App.app/Contents/MacOS/App", "readme.txt"}, {}},
      {{"lib/a.exe", "python/b.exe", "x/python3.exe"}, {}},
      {{"bin/x64/Game.exe", "bin/Game.exe"}, {"bin/Game.exe x64 64-bit"}},
      {{"a/First.exe", "b/Second.exe"}, {"a/First.exe x64 64-bit"}},
      {{"Game-32.exe", "Game.exe", "game.exe"},
       {"Game.exe x64 64-bit", "game.exe x64 64-bit", "Game-32.exe x86 32-bit"}},
      {{"Game.exe", "Game-64.exe"}, {"Game.exe x64 64-bit"}},
      {{"bin/Game.exe", "Bin/Game-32.exe", "bin/Game-32.exe"},
       {"bin/Game.exe x64 64-bit", "bin/Game-32.exe x86 32-bit"}},
      {{"Game.Exe", "Game-32.Exe"}, {"Game.Exe x64 64-bit"}},
      {{"\xC3\x84pfel.exe", "\xC3\xA4PFEL-32.exe"}, {"\xC3\x84pfel.exe x64 64-bit", "\xC3\xA4PFEL-32.exe x86 32-bit"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exes(list_launch_targets(c.paths)), c.expected) << ::testing::PrintToString(c.paths);
    // The exe is cut from the expected text at its first space, so a preferred path in this table
    // must not hold one.
    EXPECT_EQ(pick_launch_target(c.paths),
              c.expected.empty() ? std::nullopt : std::optional(c.expected[0].substr(0, c.expected[0].find(' '))));
  }
}

TEST(ResolveLaunchExe, PrefersAStillValidChoice) {
  std::vector<LaunchTarget> targets = {{"Game.exe", "x64", "64-bit"}, {"Game-32.exe", "x86", "32-bit"}};
  EXPECT_EQ(resolve_launch_exe(targets, "Game-32.exe"), "Game-32.exe");
  EXPECT_EQ(resolve_launch_exe(targets, "Removed.exe"), "Game.exe");
  // A choice that differs in case is not in the list, so the default is used.
  EXPECT_EQ(resolve_launch_exe(targets, "game-32.exe"), "Game.exe");
  EXPECT_EQ(resolve_launch_exe(targets, std::nullopt), "Game.exe");
  EXPECT_EQ(resolve_launch_exe({}, "Game.exe"), std::nullopt);
}

struct LaunchCommandsTest : testing::CommandTest {
  fs::path folder = tmp.path / "game";

  void SetUp() override {
    fs::create_directories(folder);
    // The exes are listed but not created; these commands work from the stored state.
    write_state(folder, {{"Game.exe", 1, "", std::nullopt}, {"Game-32.exe", 1, "", std::nullopt}});
    upsert_index_p(commands::index_path(app), "g", folder.string(), "1", "pc");
  }
};

// Rows share one install and run in order; the last one stores the choice read back below.
// Clearing the choice of an unknown game is accepted, while naming an exe for it is an error.
TEST_F(LaunchCommandsTest, TargetsAndChoice) {
  struct Case {
    const char* name;
    const char* args;
    const char* expected;
  } cases[] = {
      {"launch_targets", R"({"slug":"g","platform":"pc"})",
       R"(ok [{"exe":"Game.exe","arch":"x64","label":"64-bit"},{"exe":"Game-32.exe","arch":"x86","label":"32-bit"}])"},
      {"launch_targets", R"({"slug":"G","platform":"pc"})", "ok []"},
      {"set_launch_exe", R"({"slug":"g","platform":"pc","exe":"game-32.exe"})",
       "error not a valid launcher exe for this game"},
      {"set_launch_exe", R"({"slug":"g","platform":"pc","exe":".\\Game-32.exe"})",
       "error not a valid launcher exe for this game"},
      {"set_launch_exe", R"({"slug":"x","platform":"pc","exe":"Game.exe"})", "error game is not installed"},
      {"set_launch_exe", R"({"slug":"x","platform":"pc","exe":null})", "ok null"},
      {"set_launch_exe", R"({"slug":"g","platform":"pc","exe":"Game-32.exe"})", "ok null"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), c.expected) << c.name << " " << c.args;
  EXPECT_EQ(find_record(read_index(commands::index_path(app)), "g", "pc")->launchExe, "Game-32.exe");
  EXPECT_EQ(answer("set_launch_exe", R"({"slug":"g","platform":"pc"})"), "ok null");
  EXPECT_EQ(find_record(read_index(commands::index_path(app)), "g", "pc")->launchExe, std::nullopt);
  // The accepted null for x added no record.
  EXPECT_EQ(read_index(commands::index_path(app)).size(), 1u);
}

}  // namespace
}  // namespace vzl::install
