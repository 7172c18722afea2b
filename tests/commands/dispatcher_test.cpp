/*
 * Commands are run by name with JSON arguments, and their replies are compared as whole texts: "ok
 * " and the JSON result, or "error " and the message. Most tests go through the fixture's
 * answer(); the thread test calls dispatch() itself, since it has to see where the reply runs. The
 * commands work on the fixture's state, so a flag planted in state.running shows up in what they
 * answer.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/command_test.hpp"

namespace vzl::commands {
namespace {

using testing::call;

using DispatcherTest = testing::CommandTest;

// A repeated name would shrink the set but not the list, so both sizes must be 42. The first and
// last names pin the ends of the table.
TEST_F(DispatcherTest, HasTheFortyTwoCommandsOnce) {
  const auto& names = command_names();
  EXPECT_EQ(names.size(), 42u);
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 42u);
  EXPECT_EQ(names.front(), "restore_session");
  EXPECT_EQ(names.back(), "saves_info");
}

// Names match exactly; the doubled space in the third expected text is the name's own trailing
// blank. Argument errors come before the command's own refusal: launch_apk with {} reports the
// missing package, and with a package it reports Android-only.
TEST_F(DispatcherTest, ArgumentRulesAndTexts) {
  struct Case {
    const char* name;
    const char* args;
    const char* expected;
  } cases[] = {
      {"stop_game", R"({"slug":"a"})",
       "error invalid args `platform` for command `stop_game`: command stop_game missing required key platform"},
      {"Os_platform", "{}", "error Command Os_platform not found"},
      {"os_platform ", "{}", "error Command os_platform  not found"},
      {"os_platform", R"({"extra":1})", "ok \"pc\""},
      {"installed_apks", R"({"items":[{"slug":"a","package":"p","version":"1"}]})",
       "error invalid args `items` for command `installed_apks`: missing field `currentVersionName`"},
      {"installed_apks",
       R"({"items":[["a","p","1","1"],{"slug":"a","package":"p","version":"1","currentVersionName":"1"}]})", "ok []"},
      {"installed_apks", R"({"items":[]})", "ok []"},
      {"set_launch_exe", R"({"slug":"a","platform":"pc","exe":5})",
       "error invalid args `exe` for command `set_launch_exe`: invalid type: integer `5`, expected a string"},
      // Arguments are read in table order: the first bad one is named.
      {"install_game", R"({"slug":1})",
       "error invalid args `slug` for command `install_game`: invalid type: integer `1`, expected a string"},
      {"install_game", R"({"slug":"a","platform":"pc"})",
       "error invalid args `installDir` for command `install_game`: command install_game missing required key "
       "installDir"},
      {"stop_game", R"({"slug":"a","platform":null})",
       "error invalid args `platform` for command `stop_game`: invalid type: null, expected a string"},
      {"saves_action", R"({"slug":"a","platform":"pc","action":"x","roots":"r"})",
       "error invalid args `roots` for command `saves_action`: invalid type: string \"r\", expected a sequence"},
      {"install_apk", R"({"slug":"a"})", "error install_apk is Android-only"},
      {"launch_apk", R"({"package":"p"})", "error launch_apk is Android-only"},
      {"launch_apk", "{}",
       "error invalid args `package` for command `launch_apk`: command launch_apk missing required key package"},
      {"clear_apk_cache", "{}", "ok null"},
      {"perform_apk_self_update", R"({"url":"u"})", "error perform_apk_self_update is Android-only"},
      {"sprite_files", R"({"slug":"a"})", "error Not available."},
      {"sprite_manifest_set", R"({"slug":"a","json":"{}"})", "error Not available."},
      {"cancel_install", R"({"slug":"a","platform":"pc"})", "ok null"},
      {"stop_game", R"({"slug":"a","platform":"pc"})", "ok null"},
      {"running_games", "{}", "ok []"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), c.expected) << c.name << " " << c.args;
}

TEST_F(DispatcherTest, NumbersAndOptionalsConvert) {
  // A rating given as an integer passes argument checking (the body may still refuse).
  EXPECT_EQ(answer("submit_review", R"({"slug":"a","version":"1","rating":4,"text":"t","perspective":"p"})")
                .find("invalid args"),
            std::string::npos);
  // A null is accepted for enabled, while a null platform is refused in the table above; roots may
  // be left out altogether.
  EXPECT_EQ(answer("saves_action", R"({"slug":"a","platform":"pc","action":"x","enabled":null})").find("invalid args"),
            std::string::npos);
}

TEST_F(DispatcherTest, SynchronousOnCallerAsynchronousOnPool) {
  auto caller = std::this_thread::get_id();
  std::thread::id sync_thread, async_thread;
  std::promise<void> async_done;
  ASSERT_TRUE(
      dispatch(ctx, "os_platform", json::Value::object(), [&](Reply) { sync_thread = std::this_thread::get_id(); }));
  // The synchronous reply has arrived by the time dispatch() returns, so its thread id is read
  // without waiting.
  EXPECT_EQ(sync_thread, caller);
  ASSERT_TRUE(dispatch(ctx, "install_apk", json::parse(R"({"slug":"a"})"), [&](Reply r) {
    async_thread = std::this_thread::get_id();
    EXPECT_EQ(r.error, "install_apk is Android-only");
    async_done.set_value();
  }));
  // Without this wait async_thread would be read while the pool may still be writing it, and the
  // callback could outlive the locals it refers to.
  async_done.get_future().wait();
  EXPECT_NE(async_thread, caller);
  // For an unknown name dispatch() returns false and the callback is not run.
  EXPECT_FALSE(dispatch(ctx, "nope", json::Value::object(), [](Reply) { ADD_FAILURE() << "unknown name replied"; }));
  // The window runs the synchronous ones on a worker of its own.
  EXPECT_TRUE(is_synchronous("os_platform"));
  EXPECT_TRUE(is_synchronous("verify_game"));
  EXPECT_FALSE(is_synchronous("install_apk"));
  // An unknown name answers false as well, so false alone does not mean that the command exists.
  EXPECT_FALSE(is_synchronous("nope"));
}

TEST_F(DispatcherTest, FlagsAreRaisedOnlyForKnownKeys) {
  auto flag = core::make_flag();
  {
    // The inner block releases the mutex before answer() runs commands that use the same map.
    std::lock_guard lock(state.running.mutex);
    state.running.value[game_key("a", "pc")] = flag;
  }
  EXPECT_EQ(answer("running_games"), "ok [\"a|pc\"]");
  // Stopping a game that is not running still answers ok; b|pc matches nothing, so the flag of
  // a|pc stays down.
  EXPECT_EQ(answer("stop_game", R"({"slug":"b","platform":"pc"})"), "ok null");
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(answer("stop_game", R"({"slug":"a","platform":"pc"})"), "ok null");
  EXPECT_TRUE(flag->load());
}

}  // namespace
}  // namespace vzl::commands
