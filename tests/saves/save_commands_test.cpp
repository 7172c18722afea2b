/*
 * Drives the save commands through their JSON arguments and checks both the answer text and what
 * is left on disk. The usual path is to approve two folders, back them up, change the saves and
 * restore, comparing whole trees before and after. The restore journal in the database is the
 * state that ties the commands together: while one is pending, the other save actions are refused
 * until "recover" has dealt with it. Several tests write damaged manifests or journals by hand to
 * show that a refusal leaves the saves as they were.
 */
#include <gtest/gtest.h>

#include "saves/database.hpp"
#include "saves/lease.hpp"
#include "saves/recovery.hpp"
#include "saves/saves_fixture.hpp"
#include "saves/snapshot.hpp"
#include "support/command_test.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {
namespace {

using testing::put_file;
using testing::tree;

const char* kJournalPending = "An interrupted save restore needs recovery. Open Save backups to recover it.";

// The base class is built first, so its tmp is ready when s0 and s1 are initialised. The database
// path is known only after SetUp has installed the game.
struct SaveCommands : testing::CommandTest {
  fs::path s0 = tmp.path / "saves" / "first", s1 = tmp.path / "saves" / "second";
  fs::path db;
  // No save folders are approved here: a backup is refused until a test calls set_roots.
  void SetUp() override { db = testing::install_with_saves(app, tmp.path, s0, s1, "first save"); }
  // The text in more is spliced in unescaped before the closing brace, so it must be empty or
  // start with a comma. For example act("backup") sends
  // {"slug":"g","platform":"pc","action":"backup"}.
  std::string act(const std::string& action, const std::string& more = "", const std::string& slug = "g") {
    return answer("saves_action",
                  R"({"slug":")" + slug + R"(","platform":"pc","action":")" + action + "\"" + more + "}");
  }
  // The order matters: a snapshot keeps the folders by number, so s0 is stored under "0" and s1
  // under "1".
  std::string set_roots() { return act("roots", R"(,"roots":[")" + s0.string() + R"(",")" + s1.string() + "\"]"); }
  // The list runs from newest to oldest. With no snapshot, at(0) throws instead of reading past
  // the end.
  std::string latest_backup() { return snapshot::list(db).at(0).id; }
  bool busy_empty() {
    // The value is shared state guarded by this mutex, so it is read under the lock.
    std::lock_guard lock(state.busy->mutex);
    return state.busy->value.empty();
  }
};

TEST_F(SaveCommands, ActionsRefuseMissingArgumentsAndUnknownNames) {
  struct Case {
    std::string action, more, slug, platform, expected;
  } cases[] = {
      {"roots", "", "g", "pc", "error Missing save folders"},
      {"delete", "", "g", "pc", "error Missing backup"},
      {"restore", "", "g", "pc", "error Missing backup"},
      {"restore", R"(,"backupId":"1-1")", "other", "pc", "error Game is not installed."},
      {"backup", "", "other", "pc", "error Game is not installed."},
      {"backup", "", "g", "pc", "error Choose the game's save folders first."},
      {"automatic", "", "g", "pc", "error Missing setting"},
      {"Backup", "", "g", "pc", "error Unknown backup action"},
      {"backup", "", "g", "android", "error Android saves need game-side export support."},
      {"delete", R"(,"backupId":"1-1")", "g", "pc", "ok null"},
      {"delete", R"(,"backupId":"../x")", "g", "pc", "error Invalid backup ID."},
  };
  // The rows share one installation without a reset. That works because no row changes it: even
  // the accepted delete names a backup that does not exist, which still answers "ok null".
  for (const Case& c : cases) {
    EXPECT_EQ(answer("saves_action", R"({"slug":")" + c.slug + R"(","platform":")" + c.platform + R"(","action":")" +
                                         c.action + "\"" + c.more + "}"),
              c.expected)
        << c.action << c.more;
    // A refused action has to give up its busy mark as well, not just a successful one.
    EXPECT_TRUE(busy_empty());
  }
  // Without the action key the arguments fail to decode, so the answer comes from the argument
  // check and not from the action itself.
  EXPECT_EQ(answer("saves_action", R"({"slug":"g","platform":"pc"})"),
            "error invalid args `action` for command `saves_action`: command saves_action missing required key action");
}

TEST_F(SaveCommands, InfoReportsSettingsAndSnapshots) {
  // An unsupported platform gets a normal answer here with everything off, whereas saves_action
  // answers the same platform with an error.
  EXPECT_EQ(answer("saves_info", R"({"slug":"g","platform":"android"})"),
            R"(ok {"supported":false,"roots":[],"automatic":false,"backups":[],"recoveryPending":false})");
  EXPECT_EQ(answer("saves_info", R"({"slug":"g","platform":"pc"})"),
            R"(ok {"supported":true,"roots":[],"automatic":true,"backups":[],"recoveryPending":false})");
  ASSERT_EQ(set_roots(), "ok null");
  // Changing this setting must keep the folders: both are expected in the answer below.
  ASSERT_EQ(act("automatic", R"(,"enabled":false)"), "ok null");
  ASSERT_EQ(act("backup"), "ok null");
  auto b = snapshot::list(db).at(0);
  EXPECT_EQ(b.kind, "manual");
  EXPECT_EQ(b.version, "1.0");
  EXPECT_EQ(answer("saves_info", R"({"slug":"g","platform":"pc"})"),
            R"(ok {"supported":true,"roots":[")" + s0.string() + R"(",")" + s1.string() +
                R"("],"automatic":false,"backups":[)" + json::write(b) + R"(],"recoveryPending":false})");
  ASSERT_EQ(act("delete", R"(,"backupId":")" + b.id + "\""), "ok null");
  EXPECT_TRUE(snapshot::list(db).empty());
}

TEST_F(SaveCommands, AnInterruptedRestoreAdmitsOnlyTheRecovery) {
  ASSERT_EQ(set_roots(), "ok null");
  ASSERT_EQ(act("backup"), "ok null");
  std::string id = latest_backup();
  // Written by hand to stand for a restore that was cut off. No folder has been moved, so recovery
  // only has the journal to clear.
  publish_json(db, db / "restore-journal", recovery::Journal{"1-1", {s0.string(), s1.string()}, false, {}});

  EXPECT_EQ(answer("saves_recovery_pending"), R"(ok [{"platform":"pc","slug":"g"}])");
  EXPECT_EQ(
      answer("saves_info", R"({"slug":"g","platform":"pc"})").find(R"("recoveryPending":true)") != std::string::npos,
      true);
  // The arguments satisfy every action, so none can fail for a missing one. Even an unknown name
  // gets the pending text, which shows that the journal is checked before the name.
  for (std::string action : {"roots", "backup", "delete", "restore", "automatic", "whatever"})
    EXPECT_EQ(act(action, R"(,"backupId":")" + id + R"(","roots":[],"enabled":true)"),
              "error " + std::string(kJournalPending))
        << action;
  // The block reaches beyond the save actions to other commands on the same game.
  EXPECT_EQ(answer("verify_game", R"({"slug":"g","platform":"pc"})"), "error " + std::string(kJournalPending));
  // The refused commands left the journal in place, so recovery is still possible.
  EXPECT_EQ(answer("saves_recovery_pending"), R"(ok [{"platform":"pc","slug":"g"}])");

  EXPECT_EQ(act("recover"), "ok null");
  EXPECT_EQ(answer("saves_recovery_pending"), "ok []");
  EXPECT_EQ(act("automatic", R"(,"enabled":true)"), "ok null");
  EXPECT_TRUE(busy_empty());
}

TEST_F(SaveCommands, RestoreReplacesBothFoldersAndKeepsAPreRestoreSnapshot) {
  ASSERT_EQ(set_roots(), "ok null");
  auto before0 = tree(s0), before1 = tree(s1);
  ASSERT_EQ(act("backup"), "ok null");
  std::string id = latest_backup();

  // One change of each kind: edited, added, edited in a subfolder, deleted. The restore must
  // therefore also remove slot2.save and bring global.save back.
  put_file(s0 / "slot1.save", "later save");
  put_file(s0 / "slot2.save", "new slot");
  put_file(s0 / "dir" / "deep.save", "deeper");
  fs::remove(s1 / "global.save");
  auto changed0 = tree(s0), changed1 = tree(s1);

  EXPECT_EQ(act("restore", R"(,"backupId":")" + id + "\""), "ok null");
  EXPECT_EQ(tree(s0), before0);
  EXPECT_EQ(tree(s1), before1);
  recovery::wait_for_removals();  // the folders renamed aside go after the answer
  EXPECT_EQ(testing::names(s0.parent_path()), (std::vector<std::string>{"first", "second"}));
  EXPECT_FALSE(recovery::pending(db));

  // Two snapshots: the manual one and, newer and so first, the one the restore took of the changed
  // saves.
  auto listed = snapshot::list(db);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].kind, "pre-restore");
  // The replaced saves live on in the pre-restore snapshot.
  EXPECT_EQ(act("restore", R"(,"backupId":")" + listed[0].id + "\""), "ok null");
  EXPECT_EQ(tree(s0), changed0);
  EXPECT_EQ(tree(s1), changed1);
}

// The snapshot's files are checked as they are copied out: a damaged one
// ends the restore with every save folder as it was and nothing pending.
TEST_F(SaveCommands, RestoreOfADamagedSnapshotChangesNothing) {
  ASSERT_EQ(set_roots(), "ok null");
  ASSERT_EQ(act("backup"), "ok null");
  const std::string id = latest_backup();
  put_file(s0 / "slot1.save", "later save");
  const auto saves = tree(tmp.path / "saves");
  const fs::path copy = snapshot::folder(db, id) / "1" / "global.save";
  for (std::string damage : {"same size?", "another size"}) {
    // For a copy of n bytes the first round writes n bytes and the second n + 1, as the comparison
    // adds 0 or 1. The first round keeps the size, so only the content can give it away.
    damage.resize(fs::file_size(copy) + (damage == "another size"));
    put_file(copy, damage);
    EXPECT_EQ(act("restore", R"(,"backupId":")" + id + "\""), std::string("error ") + snapshot::kVerifyFailed);
    EXPECT_EQ(tree(tmp.path / "saves"), saves);
    EXPECT_FALSE(recovery::pending(db));
    // The snapshot taken of the current saves is withdrawn when the restore fails, leaving the
    // manual one.
    EXPECT_EQ(snapshot::list(db).size(), 1u);
    // The journal's folder must be gone too, since its mere presence blocks configure.
    EXPECT_EQ(testing::names(db), (std::vector<std::string>{"config", "snapshots"}));
  }
}

TEST_F(SaveCommands, RestoreRefusesASnapshotOfOtherFolders) {
  // The backup covers one folder while two are approved afterwards, so the mappings differ.
  ASSERT_EQ(act("roots", R"(,"roots":[")" + s0.string() + "\"]"), "ok null");
  ASSERT_EQ(act("backup"), "ok null");
  std::string id = latest_backup();
  ASSERT_EQ(set_roots(), "ok null");
  put_file(s0 / "slot1.save", "later");
  auto now0 = tree(s0);
  EXPECT_EQ(act("restore", R"(,"backupId":")" + id + "\""),
            "error This backup belongs to different save folders. Restore the original folder mapping first.");
  EXPECT_EQ(tree(s0), now0);
  EXPECT_EQ(snapshot::list(db).size(), 1u);  // refused before the pre-restore snapshot

  fs::remove_all(s1);
  // The mapping still differs, yet the missing folder is what gets reported: the current folders
  // are checked before the backup's are compared with them.
  EXPECT_NE(act("restore", R"(,"backupId":")" + id + "\"").find("No such file"), std::string::npos);
}

TEST_F(SaveCommands, AHostileManifestOrJournalTouchesNothingOutside) {
  ASSERT_EQ(set_roots(), "ok null");
  ASSERT_EQ(act("backup"), "ok null");
  std::string id = latest_backup();
  fs::path manifest_file = snapshot::folder(db, id) / "manifest.json";
  const std::string good = testing::slurp(manifest_file);
  put_file(tmp.path / "outside" / "victim", "precious");
  auto outside = tree(tmp.path / "outside");
  auto saves = tree(tmp.path / "saves");

  // Rewriting a loaded manifest changes this one path and leaves the rest valid, so the refusal
  // can only be about the path.
  auto m = snapshot::load(db, id);
  m.files[0].path = "../../outside/victim";
  put_file(manifest_file, json::write(m));
  EXPECT_EQ(act("restore", R"(,"backupId":")" + id + "\""), "error Unsafe path in backup.");

  put_file(manifest_file,
           R"({"schema":1,"backup":{"id":")" + id +
               R"(","createdAt":"yesterday","version":"1","bytes":0,"kind":"manual"},"roots":[],"files":[]})");
  std::string typed = act("restore", R"(,"backupId":")" + id + "\"");
  EXPECT_EQ(typed, R"(error invalid type: string "yesterday", expected u64)");
  // Listing reads the manifests, so a single bad one fails the whole answer with the same error.
  EXPECT_EQ(answer("saves_info", R"({"slug":"g","platform":"pc"})"), typed);

  put_file(manifest_file, good);
  fs::resize_file(manifest_file, 65ull << 20);
  EXPECT_EQ(act("restore", R"(,"backupId":")" + id + "\""), "error Damaged save data: manifest.json is too large.");
  // With a good manifest back in place, the refusals below come from the journal alone.
  put_file(manifest_file, good);

  // A journal naming other folders, or an id that is no identifier, is refused.
  publish_json(db, db / "restore-journal", recovery::Journal{"1-1", {(tmp.path / "outside").string()}, false, {}});
  // Carries the journal's id in its name and lies beside the unapproved folder. It must still be
  // there at the end.
  fs::create_directories(tmp.path / ".vzl-restore-1-1-0-old");
  EXPECT_EQ(act("recover"), "error Restore journal does not match approved save locations.");
  // The folders now match the approved ones, which leaves the id as the only reason to refuse.
  publish_json(db, db / "restore-journal", recovery::Journal{"../../x", {s0.string(), s1.string()}, false, {}});
  EXPECT_EQ(act("recover"), "error Invalid restore ID.");
  publish_json(db, db / "restore-journal", recovery::Journal{"1-1", {s0.string(), s1.string()}, true, "../../x"});
  EXPECT_EQ(act("recover"), "error Invalid backup ID.");
  // Settings and journal agree here, so comparing the two is not enough: "/" and a relative path
  // are refused even when the settings list them.
  publish_json(db, db / "config", Config{{"/", "relative"}, true});
  publish_json(db, db / "restore-journal", recovery::Journal{"1-1", {"/", "relative"}, false, {}});
  EXPECT_EQ(act("recover"), "error Restore journal does not match approved save locations.");

  EXPECT_EQ(tree(tmp.path / "outside"), outside);
  EXPECT_EQ(tree(tmp.path / "saves"), saves);
  EXPECT_TRUE(fs::exists(tmp.path / ".vzl-restore-1-1-0-old"));
}

TEST_F(SaveCommands, RecoveryOfAJournalNeverWrittenWholeRemovesIt) {
  ASSERT_EQ(set_roots(), "ok null");
  // Only a .part file exists, so no journal document was ever published and there is nothing to
  // roll back.
  put_file(db / "restore-journal" / "1-1.part", "{\"id\":");
  auto saves = tree(tmp.path / "saves");
  EXPECT_EQ(act("recover"), "ok null");
  // A second recovery with nothing pending also succeeds, so repeating it does no harm.
  EXPECT_EQ(act("recover"), "ok null");
  EXPECT_FALSE(recovery::pending(db));
  EXPECT_EQ(tree(tmp.path / "saves"), saves);
}

}  // namespace
}  // namespace vzl::saves
