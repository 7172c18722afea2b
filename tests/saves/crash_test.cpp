// A restore or snapshot ended abruptly at a named point (in a child process,
// through the test-only crash hook), then recovered in a fresh process: every
// save folder holds either its previous contents or the restored snapshot,
// never a mix, the previous contents stay in a pre-restore snapshot once the
// restored ones are in place, and nothing of the restore is left behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "build_config.hpp"
#include "commands/dispatcher.hpp"
#include "saves/database.hpp"
#include "saves/lease.hpp"
#include "saves/recovery.hpp"
#include "saves/saves_fixture.hpp"
#include "saves/snapshot.hpp"
#include "support/recording_handle.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {
namespace {

using testing::put_file;
using testing::tree;

constexpr int kCrashed = 86;

// Where the save folders lie: on the save store's mount or on another one.
enum class Mount { Store, Other };

struct Crashes : ::testing::TestWithParam<Mount>, testing::BackedUpThenChanged {
  testing::TempDir tmp;
  testing::OtherMountDir other;
  fs::path xdg = tmp.path / "xdg";
  testing::RecordingHandle app{xdg / config::app_id};
  vzl::commands::AppState state;
  fs::path saves = (GetParam() == Mount::Store ? tmp.path : other.path) / "saves";
  fs::path s0 = saves / "first", s1 = saves / "second";
  fs::path db;

  // Runs one call in a child process; its exit status, and its output in `out`.
  int child(const std::string& crash_at, const std::string& name, const std::string& args, std::string* out = nullptr) {
    fs::path log = tmp.path / "child.out";
    std::string cmd = "XDG_DATA_HOME='" + xdg.string() + "' VZL_TEST_SAVES_CRASH='" + crash_at +
                      "' '" VZL_BINARY_DIR "/vzl-invoke' " + name + " '" + args + "' >'" + log.string() + "' 2>&1";
    int rc = testing::run_shell(cmd);
    if (out) *out = testing::slurp(log);
    return rc;
  }
  std::string action(const std::string& crash_at, const std::string& what, int expected_rc = 0) {
    std::string out;
    EXPECT_EQ(child(crash_at, "saves_action",
                    R"({"slug":"g","platform":"pc","action":")" + what + R"(","backupId":")" + id + "\"}", &out),
              expected_rc)
        << what << " at " << crash_at << ": " << out;
    return out;
  }

  void SetUp() override {
    if (other.path.empty() && GetParam() == Mount::Other) GTEST_SKIP() << "no second mount (/dev/shm)";
    db = testing::install_with_saves(app, tmp.path, s0, s1, "snapshot slot");
    back_up_then_change({app, state}, db, s0, s1);
  }

  // Recovery in a fresh process leaves nothing pending and nothing beside the saves.
  void recover_and_check_clean() {
    std::string out;
    ASSERT_EQ(child("", "saves_recovery_pending", "{}", &out), 0);
    bool listed = out == "1 ok [{\"platform\":\"pc\",\"slug\":\"g\"}]\n";
    EXPECT_EQ(listed, recovery::pending(db)) << out;
    ASSERT_EQ(action("", "recover"), "1 ok null\n");
    EXPECT_FALSE(recovery::pending(db));
    ASSERT_EQ(child("", "saves_info", R"({"slug":"g","platform":"pc"})", &out), 0);
    EXPECT_TRUE(out.starts_with("1 ok {")) << out;
    // As every start does: a deletion of replaced folders that the end of
    // the restore's process cut short is finished.
    recovery::remove_leftovers(db);
    recovery::wait_for_removals();
    EXPECT_EQ(testing::names(saves), (std::vector<std::string>{"first", "second"}));
    for (const std::string& name : testing::names(db)) EXPECT_TRUE(name == "config" || name == "snapshots") << name;
  }

  // The pre-restore snapshots left by the restore that ended: each verifies
  // and holds the saves from before it.
  std::size_t check_pre_restore() {
    std::size_t n = 0;
    for (const snapshot::Backup& b : snapshot::list(db)) {
      if (b.kind != "pre-restore") continue;
      ++n;
      const snapshot::Manifest m = snapshot::load(db, b.id);
      EXPECT_NO_THROW(snapshot::verify(db, m));
      const fs::path out = tmp.path / ("pre-" + b.id);
      fs::create_directories(out);
      snapshot::copy_to(db, m, 0, out / "0");
      snapshot::copy_to(db, m, 1, out / "1");
      EXPECT_EQ(tree(out / "0"), before0);
      EXPECT_EQ(tree(out / "1"), before1);
      fs::remove_all(out);
      snapshot::remove(db, b.id);  // each case starts with the one snapshot to restore
    }
    return n;
  }
};

INSTANTIATE_TEST_SUITE_P(Mounts, Crashes, ::testing::Values(Mount::Store, Mount::Other),
                         [](const auto& info) { return info.param == Mount::Store ? "StoreMount" : "OtherMount"; });

TEST_P(Crashes, AnInterruptedRestoreEndsAllBeforeOrAllRestored) {
  struct Case {
    const char* restore_crash;
    const char* recover_crash;  // a first recovery that is interrupted too
    bool restored;
  } cases[] = {
      {"snapshot-copying", "", false},  // inside the pre-restore snapshot
      {"snapshot-staged", "", false},
      {"restore-pre-snapshot", "", false},
      {"restore-journal", "", false},
      {"restore-copied", "", false},    // first folder's copy built
      {"restore-swapping", "", false},  // first folder moved aside, copy not yet in place
      {"restore-swapped", "", false},   // first folder swapped, second not
      {"restore-swapped", "recover-rolled-back", false},
      {"restore-committed", "", true},
      {"restore-finished", "", true},  // the replaced folders recorded, not yet deleted
      {"restore-committed", "recover-cleaned", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.restore_crash) + " / " + c.recover_crash);
    put_file(s0 / "slot1.save", "current slot");
    put_file(s0 / "slot2.save", "another slot");
    put_file(s1 / "global.save", "global, later");
    ASSERT_EQ(tree(s0), before0);
    action(c.restore_crash, "restore", kCrashed);
    if (*c.recover_crash) action(c.recover_crash, "recover", kCrashed);
    recover_and_check_clean();
    if (c.restored) {
      EXPECT_EQ(tree(s0), snapshot0);
      EXPECT_EQ(tree(s1), snapshot1);
      EXPECT_EQ(check_pre_restore(), 1u);
    } else {
      EXPECT_EQ(tree(s0), before0);
      EXPECT_EQ(tree(s1), before1);
      // The copy of the kept saves stays once it was made.
      EXPECT_LE(check_pre_restore(), 1u);
    }
  }
  // Uninterrupted, the restore leaves the same.
  put_file(s0 / "slot1.save", "current slot");
  put_file(s0 / "slot2.save", "another slot");
  put_file(s1 / "global.save", "global, later");
  action("", "restore");
  EXPECT_FALSE(recovery::pending(db));
  EXPECT_EQ(tree(s0), snapshot0);
  EXPECT_EQ(check_pre_restore(), 1u);
}

// A restore of an earlier version on the store's mount, which staged the
// pre-restore snapshot in the journal folder and moved the folders renamed
// aside into it, is still recovered: rolled back, or its snapshot published.
TEST_P(Crashes, ARestoreLeftPendingByAnEarlierVersionIsRecovered) {
  if (GetParam() == Mount::Other) GTEST_SKIP() << "such restores ran on the store's mount only";
  const std::vector<std::string> roots = snapshot::load(db, id).roots;
  struct Case {
    bool committed;
    const char* recover_crash;
  } cases[] = {
      {false, ""},
      {false, "recover-rolled-back"},
      {true, ""},
      {true, "recover-moved-aside"},
      {true, "recover-published"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.committed ? "committed" : "not committed") + " / " + c.recover_crash);
    put_file(s0 / "slot1.save", "current slot");
    put_file(s0 / "slot2.save", "another slot");
    put_file(s1 / "global.save", "global, later");
    // The staged snapshot: the manifest of the current saves alone.
    const std::string pre = snapshot::create(db, roots, "1.0", "pre-restore").id;
    const fs::path journal_dir = db / "restore-journal", staged = journal_dir / pre;
    fs::create_directories(journal_dir);
    fs::rename(snapshot::folder(db, pre), staged);
    fs::remove_all(staged / "0");
    fs::remove_all(staged / "1");
    // Every folder swapped when committed, the first one only when not.
    const std::string restore_id = new_id();
    const snapshot::Manifest m = snapshot::load(db, id);
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const fs::path new_dir = recovery::sibling(roots[i], restore_id, std::to_string(i) + "-new");
      snapshot::copy_to(db, m, i, new_dir);
      if (i > 0 && !c.committed) continue;
      fs::rename(roots[i], recovery::sibling(roots[i], restore_id, std::to_string(i) + "-old"));
      fs::rename(new_dir, roots[i]);
    }
    publish_json(db, journal_dir, recovery::Journal{restore_id, roots, c.committed, pre});

    if (*c.recover_crash) action(c.recover_crash, "recover", kCrashed);
    recover_and_check_clean();
    EXPECT_EQ(tree(s0), c.committed ? snapshot0 : before0);
    EXPECT_EQ(tree(s1), c.committed ? snapshot1 : before1);
    EXPECT_EQ(check_pre_restore(), c.committed ? 1u : 0u);
  }
}

TEST_P(Crashes, AnInterruptedSnapshotIsNeverListedHalfDone) {
  for (const char* point : {"snapshot-staging", "snapshot-copying", "snapshot-staged"}) {
    SCOPED_TRACE(point);
    action(point, "backup", kCrashed);
    EXPECT_EQ(snapshot::list(db).size(), 1u);
    EXPECT_EQ(tree(s0), before0);
  }
  action("snapshot-published", "backup", kCrashed);
  auto listed = snapshot::list(db);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_NO_THROW(snapshot::verify(db, snapshot::load(db, listed[0].id)));

  id = listed[0].id;
  action("snapshot-delete-renamed", "delete", kCrashed);
  ASSERT_EQ(snapshot::list(db).size(), 1u);  // gone whole: the listing still works
  id = snapshot::list(db)[0].id;
  EXPECT_EQ(action("", "restore"), "1 ok null\n");
  EXPECT_EQ(tree(s0), snapshot0);
}

}  // namespace
}  // namespace vzl::saves
