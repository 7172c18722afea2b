/*
 * Checks when an operation on a game is admitted. `acquire` either returns a lease, which keeps
 * "slug|platform" in a shared busy set until it is released or destroyed, or throws an Error with
 * the reason. `refusal` turns both outcomes into a string for comparison. The tests bring about
 * the reasons in turn: a key already held, a leftover restore journal, an unknown data folder and
 * a running copy of the game. A final test pins how the path of the save database is derived.
 */
#include "saves/lease.hpp"

#include <gtest/gtest.h>

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "saves/processes.hpp"
#include "saves/saves.hpp"
#include "support/command_test.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {
namespace {

// Compared as whole strings with the thrown messages, so a change of wording there must be made
// here too.
const char* kBusy = "Close the game or wait for its current operation to finish.";
const char* kRunning = "Close all running copies of this game first.";
const char* kJournal = "An interrupted save restore needs recovery. Open Save backups to recover it.";

// The returned lease is not kept, so it ends with the statement and "admitted" leaves the key free
// again.
std::string refusal(const vzl::commands::AppHandle& app, vzl::commands::AppState& state, const std::string& slug,
                    const std::string& platform, bool recovery = false) {
  try {
    commands::acquire(app, state, slug, platform, recovery);
    return "admitted";
  } catch (const Error& e) {
    return e.what();
  }
}

struct LeaseTest : testing::CommandTest {
  // Copies the set under its lock, so the caller compares it without holding the mutex.
  std::set<std::string> busy() {
    std::lock_guard lock(state.busy->mutex);
    return state.busy->value;
  }
};

TEST_F(LeaseTest, OneOperationPerGameKey) {
  {
    auto lease = commands::acquire(app, state, "g", "pc", false);
    EXPECT_EQ(lease.key(), "g|pc");
    EXPECT_EQ(refusal(app, state, "g", "pc"), kBusy);
    // Asking for recovery does not get past a key that is already held.
    EXPECT_EQ(refusal(app, state, "g", "pc", true), kBusy);
    EXPECT_EQ(busy(), (std::set<std::string>{"g|pc"}));  // a refusal changes nothing
    auto other = commands::acquire(app, state, "g", "mac", false);
    // The key must pass to `moved` alone: `other` still gets destroyed at the end of the block and
    // must not release it a second time.
    commands::Lease moved = std::move(other);
    EXPECT_EQ(busy(), (std::set<std::string>{"g|mac", "g|pc"}));
    moved.release();
    moved.release();  // once only
    EXPECT_EQ(busy(), (std::set<std::string>{"g|pc"}));
  }
  EXPECT_TRUE(busy().empty());
  EXPECT_EQ(refusal(app, state, "g", "pc"), "admitted");
}

TEST_F(LeaseTest, AnInterruptedRestoreAdmitsOnlyTheRecovery) {
  fs::path db = commands::database(app, "g", "pc");
  EXPECT_EQ(db, db_path(tmp.path / "data", "g", "pc"));
  // The folder is empty: its presence alone is enough to refuse ordinary operations.
  fs::create_directories(db / "restore-journal");
  EXPECT_EQ(refusal(app, state, "g", "pc"), kJournal);
  EXPECT_TRUE(busy().empty());
  EXPECT_EQ(refusal(app, state, "g", "pc", true), "admitted");
  // Another platform has another database path, so this journal does not affect it.
  EXPECT_EQ(refusal(app, state, "g", "android"), "admitted");
}

TEST(Lease, AnUnknownDataFolderRefusesAllButTheRecovery) {
  // Stands for an app whose data folder cannot be determined. Ordinary operations pass that error
  // on, while recovery is still admitted.
  struct Homeless : vzl::commands::AppHandle {
    void emit(std::string_view, const json::Value&) override {}
    fs::path files_dir() const override { throw Error("unknown path"); }
  } app;
  vzl::commands::AppState state;
  EXPECT_EQ(refusal(app, state, "g", "pc"), "unknown path");
  EXPECT_EQ(refusal(app, state, "g", "pc", true), "admitted");
}

TEST_F(LeaseTest, ARunningCopyOfTheInstallFolderRefuses) {
  fs::path folder = tmp.path / "Game";
  fs::create_directories(folder);
  fs::create_directories(tmp.path / "Game 2");
  fs::create_directory_symlink(folder, tmp.path / "link");
  auto index = vzl::commands::index_path(app);
  install::upsert_index_p(index, "g", folder.string(), "1", "pc");
  install::upsert_index_p(index, "l", (tmp.path / "link").string(), "1", "pc");
  install::upsert_index_p(index, "gone", (tmp.path / "missing").string(), "1", "pc");
  EXPECT_EQ(refusal(app, state, "g", "pc"), "admitted");

  {
    // A process that goes by a path inside the install folder, alive until the end of this block.
    testing::NamedSleeper game((folder / "bin" / "game").string());
    EXPECT_EQ(refusal(app, state, "g", "pc"), kRunning);
    EXPECT_EQ(refusal(app, state, "l", "pc"), kRunning);     // compared after resolving the link
    EXPECT_EQ(refusal(app, state, "g", "mac"), "admitted");  // no record: not checked
    EXPECT_EQ(refusal(app, state, "gone", "pc"), "admitted");
    EXPECT_EQ(busy(), (std::set<std::string>{}));
  }
  {
    testing::NamedSleeper neighbour((tmp.path / "Game 2" / "run").string());
    // The paths are matched as text: ".../Game 2/run" starts with ".../Game", so the neighbour
    // counts as a running copy.
    EXPECT_THROW(processes::ensure_closed(folder), Error);  // a prefix of a longer name still matches
  }
  EXPECT_NO_THROW(processes::ensure_closed(folder));
  EXPECT_NO_THROW(processes::ensure_closed(tmp.path / "missing"));
}

TEST(SaveDatabase, PathHashesSlugNulPlatform) {
  // sha256 of the bytes 78 00 6D 61 63 ("x", NUL, "mac").
  testing::TempDir tmp;
  // The length is given because a plain C string would end at the NUL and leave only "x".
  testing::put_file(tmp.path / "key", std::string("x\0mac", 5));
  testing::run_shell("sha256sum '" + (tmp.path / "key").string() + "' | cut -c1-64 | tr -d '\\n' > '" +
                     (tmp.path / "sum").string() + "'");
  EXPECT_EQ(db_path("/base", "x", "mac"), fs::path("/base/save-backups") / testing::slurp(tmp.path / "sum"));
  // Without the separator both pairs would hash the same text, "abc".
  EXPECT_NE(db_path("/b", "a", "bc"), db_path("/b", "ab", "c"));
}

}  // namespace
}  // namespace vzl::saves
