// Launching, refusing and stopping a game through vzl-invoke: one process, one
// AppState, the real dispatcher.
#include <gtest/gtest.h>

#include "build_config.hpp"
#include "install/index.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/recording_handle.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

TEST(InvokeLaunch, LaunchRefuseStopAndForeignCopies) {
  testing::TempDir tmp;
  fs::path data = tmp.path / "xdg" / config::app_id;
  fs::path a = tmp.path / "games" / "a", b = tmp.path / "games" / "b";
  for (const auto& folder : {a, b}) {
    testing::put_file(folder / "Game.exe", "MZ");
    testing::put_file(folder / "Game.sh", "#!/bin/sh\nexec sleep 30\n", 0755);
    // No install marker is written: the stored state lists Game.exe, and together with the index
    // record below that is enough for launch_game to accept the folder.
    write_state(folder, {{"Game.exe", 2, "", std::nullopt}});
  }
  upsert_index_p(data / "installed.json", "a", a.string(), "1.0", "pc");
  upsert_index_p(data / "installed.json", "b", b.string(), "1.0", "pc");
  // The script's one launch of b is refused, so that refusal has to come from noticing this
  // outside process. It must stay alive until the shell command has returned.
  testing::NamedSleeper foreign((b / "Game.sh").string());  // a copy of b started elsewhere

  testing::put_file(tmp.path / "script",
                    "launch_game {\"slug\":\"a\",\"platform\":\"pc\"}\n"
                    "launch_game {\"slug\":\"a\",\"platform\":\"pc\"}\n"
                    "stop_game {\"slug\":\"a\",\"platform\":\"pc\"}\n"
                    "sleep 1000\n"
                    "running_games {}\n"
                    "launch_game {\"slug\":\"b\",\"platform\":\"pc\"}\n");
  std::string cmd = "XDG_DATA_HOME='" + (tmp.path / "xdg").string() + "' '" VZL_BINARY_DIR "/vzl-invoke' - < '" +
                    (tmp.path / "script").string() + "' > '" + (tmp.path / "out").string() + "' 2>&1";
  ASSERT_EQ(testing::run_shell(cmd), 0);
  EXPECT_EQ(testing::slurp(tmp.path / "out"),
            "1 ok null\n"
            "2 error Close the game or wait for its current operation to finish.\n"
            "3 ok null\n"
            "event game-exited {\"platform\":\"pc\",\"slug\":\"a\"}\n"
            "5 ok []\n"
            "6 error Close all running copies of this game first.\n");
}

}  // namespace
}  // namespace vzl::install
