// The automatic snapshot before an update, through install_game against the
// fake service: the "backing-up" phase, pruning to five, and an update that
// does not start when the snapshot fails.
#include <gtest/gtest.h>

#include "commands/context/data_folder.hpp"
#include "engine/install_fixture.hpp"
#include "install/index.hpp"
#include "saves/lease.hpp"
#include "saves/saves_fixture.hpp"
#include "saves/snapshot.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {
namespace {

using testing::put_file;

// Sets up a signed-in app and one save folder holding a single file. The folder is not yet a
// backup root: each test names it through the "roots" action.
struct BeforeUpdate : testing::InstallTest {
  fs::path saves = tmp.path / "saves";
  fs::path db;
  void SetUp() override {
    InstallTest::SetUp();
    sign_in();
    db = commands::database(app, "g", "pc");
    put_file(saves / "1-1.save", "progress");
  }
  // Publishes a build whose Game.exe contains the version, then installs it into the same folder
  // each time. The first call is therefore a first install and later ones are updates.
  std::string update_to(const std::string& version) {
    build("g", {{"Game.exe", "MZ " + version}}, version);
    return install("g", tmp.path / "games" / "g");
  }
  std::size_t seen = 0;  // events before the current install
  // The app's event list keeps growing, so the current length is remembered and `phases` starts
  // from there.
  void clear_events() { seen = app.events().size(); }
  std::vector<std::string> phases() {
    std::vector<std::string> out;
    auto events = app.events();
    for (std::size_t i = seen; i < events.size(); ++i)
      if (events[i].name == "install-transfer") out.push_back(events[i].payload.find("phase")->as_string());
    return out;
  }
  std::vector<std::string> automatic_versions() {
    std::vector<std::string> out;
    for (const auto& b : snapshot::list(db))
      if (b.kind == "automatic") out.push_back(b.version);
    return out;
  }
  // `more` is raw JSON placed after the comma, so it brings its own quotes and no leading comma.
  std::string set(const std::string& more) {
    return answer("saves_action", R"({"slug":"g","platform":"pc",)" + more + "}");
  }
};

TEST_F(BeforeUpdate, AnUpdateBacksUpFirstAndKeepsTheFiveNewest) {
  ASSERT_EQ(set(R"("action":"roots","roots":[")" + saves.string() + "\"]"), "ok null");
  ASSERT_EQ(update_to("1"), R"(ok "1")");  // a first install: nothing to protect
  EXPECT_EQ(phases().front(), "preparing");
  EXPECT_TRUE(snapshot::list(db).empty());
  // A manual snapshot, taken so that the later count shows whether pruning leaves it alone.
  ASSERT_EQ(set(R"("action":"backup")"), "ok null");

  // Six updates make six automatic snapshots, of versions 1 to 6. Keeping five drops version 1.
  for (int v = 2; v <= 7; ++v) {
    clear_events();
    ASSERT_EQ(update_to(std::to_string(v)), "ok \"" + std::to_string(v) + "\"");
    auto p = phases();
    // Must stop the test here, since the next lines index p[0] and p[1].
    ASSERT_GE(p.size(), 2u);
    EXPECT_EQ(p[0], "backing-up");
    EXPECT_EQ(p[1], "preparing");
  }
  // Taken before the updates to 2..7, of the version each replaced.
  EXPECT_EQ(automatic_versions(), (std::vector<std::string>{"6", "5", "4", "3", "2"}));
  EXPECT_EQ(snapshot::list(db).size(), 6u);  // the manual one stays

  // With the automatic snapshot off, the update goes straight to "preparing" and the five existing
  // ones are kept.
  ASSERT_EQ(set(R"("action":"automatic","enabled":false)"), "ok null");
  clear_events();
  ASSERT_EQ(update_to("8"), R"(ok "8")");
  EXPECT_EQ(phases().front(), "preparing");
  EXPECT_EQ(automatic_versions().size(), 5u);
}

TEST_F(BeforeUpdate, AFailedSnapshotStopsTheUpdate) {
  ASSERT_EQ(update_to("1"), R"(ok "1")");
  ASSERT_EQ(set(R"("action":"roots","roots":[")" + saves.string() + "\"]"), "ok null");
  // The root stays configured but its folder is gone, which makes the snapshot fail.
  fs::remove_all(saves);
  clear_events();
  std::string answer = update_to("2");
  EXPECT_TRUE(answer.starts_with("error Save backup failed; update was not started: No such file or directory"))
      << answer;
  // The whole list is compared, so a phase after these two would fail the test.
  EXPECT_EQ(phases(), (std::vector<std::string>{"backing-up", "preparing"}));
  EXPECT_EQ(testing::slurp(tmp.path / "games" / "g" / "Game.exe"), "MZ 1");
  EXPECT_EQ(install::read_index(vzl::commands::index_path(app)).at(0).version, "1");
  // The failed update must give up its hold on the game, or a retry would be refused as busy.
  EXPECT_TRUE(state.busy->value.empty());
}

}  // namespace
}  // namespace vzl::saves
