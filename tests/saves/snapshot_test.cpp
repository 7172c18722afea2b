/*
 * Runs the snapshot functions against real folders. create copies the save roots into folders
 * numbered by root index beside a JSON manifest, load and list read that manifest back, verify and
 * copy_to check the copies against its sizes and hashes, and remove deletes a snapshot. Several
 * tests damage a snapshot on disk, or change the saves while they are being copied, and compare
 * the error text that outcome() returns. A hook set with set_copied_hook stays in place between
 * calls, so the test that sets it also clears it.
 */
#include "saves/snapshot.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/sha256.hpp"
#include "saves/database.hpp"
#include "saves/saves.hpp"
#include "saves/saves_fixture.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {
namespace {

using testing::outcome;
using testing::put_file;
using testing::tree;

// Two save roots with two files of 3 + 4 = 7 bytes in total. The second root holds just an empty
// folder, which covers a root without files.
struct Snapshots : ::testing::Test {
  testing::TempDir tmp;
  // The initializers build on each other: tmp must be declared before the paths, and s0 and s1
  // before roots.
  fs::path db = db_path(tmp.path / "data", "g", "pc");
  fs::path s0 = tmp.path / "saves0", s1 = tmp.path / "saves1";
  std::vector<std::string> roots{s0.string(), s1.string()};
  void SetUp() override {
    put_file(s0 / "slot1.save", "one");
    put_file(s0 / "sub" / "persistent", "four");
    fs::create_directories(s1 / "empty");
  }
  // Keeps the order of snapshot::list, newest first, which the pruning tests rely on when they
  // compare whole lists.
  std::vector<std::string> ids_of_kind(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& b : snapshot::list(db))
      if (b.kind == kind) out.push_back(b.id);
    return out;
  }
};

// Follows one snapshot from creation to disk. The database folder does not exist at first, and
// listing it gives an empty list, not an error.
TEST_F(Snapshots, ASnapshotCopiesEveryFileWithItsHash) {
  EXPECT_TRUE(snapshot::list(db).empty());
  snapshot::Backup b = snapshot::create(db, roots, "1.2", "manual");
  EXPECT_EQ(b.bytes, 7u);
  EXPECT_EQ(b.kind, "manual");
  EXPECT_EQ(b.version, "1.2");
  snapshot::Manifest m = snapshot::load(db, b.id);
  EXPECT_EQ(m.roots, roots);
  ASSERT_EQ(m.files.size(), 2u);
  EXPECT_EQ(
      json::write(m.files[0]),
      R"({"root":0,"path":"slot1.save","sha256":"7692c3ad3540bb803c020b3aee66cd8887123234ea0c6e7143c0add73ff431ed","size":3})");
  EXPECT_EQ(m.files[1].path, "sub/persistent");
  auto copied = tree(snapshot::folder(db, b.id));
  EXPECT_EQ(copied.erase("manifest.json"), 1u);
  // The manifest on disk must be byte for byte what json::write gives for the loaded one, so
  // loading loses nothing.
  EXPECT_EQ(testing::slurp(snapshot::folder(db, b.id) / "manifest.json"), json::write(m));
  // tree() prints modes in decimal, so 420 is 0644. Folder "1" stands for the second root; its
  // "empty" subfolder is missing because a folder without files is not recorded.
  EXPECT_EQ(copied, (std::map<std::string, std::string>{{"0", "dir"},
                                                        {"0/slot1.save", "420 one"},
                                                        {"0/sub", "dir"},
                                                        {"0/sub/persistent", "420 four"},
                                                        {"1", "dir"}}));
  EXPECT_EQ(testing::names(db), (std::vector<std::string>{"snapshots"}));  // no staging left
  EXPECT_EQ(outcome([&] { snapshot::verify(db, m); }), "ok");

  // This snapshot has a single root without files, hence 0 bytes. It is listed before the earlier
  // one.
  snapshot::Backup later = snapshot::create(db, {s1.string()}, "1.3", "automatic");
  EXPECT_EQ(later.bytes, 0u);
  auto listed = snapshot::list(db);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, later.id);
  EXPECT_EQ(json::write(listed[1]), json::write(b));
}

TEST_F(Snapshots, ListingSkipsForeignNamesAndFailsOnADamagedSnapshot) {
  auto b = snapshot::create(db, roots, "1", "manual");
  // Neither a stray file nor a folder with letters in its name has the form of an ID, so the
  // listing passes over both.
  put_file(db / "snapshots" / ".directory", "file manager");
  fs::create_directories(db / "snapshots" / "Thumbs");
  EXPECT_EQ(snapshot::list(db).size(), 1u);
  // "1-1" does have the form of an ID. Without a readable manifest it makes the whole listing
  // fail, so a damaged backup cannot silently disappear from the list.
  fs::create_directories(db / "snapshots" / "1-1");
  EXPECT_NE(outcome([&] { snapshot::list(db); }), "ok");
  // Now the manifest is readable but still carries the ID of the snapshot it was copied from, and
  // that mismatch with the folder name is refused.
  fs::copy(snapshot::folder(db, b.id), db / "snapshots" / "1-1",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  EXPECT_EQ(outcome([&] { snapshot::list(db); }), "Unsupported or damaged backup.");
  for (std::string bad : {"", "1.2", "1/2", "a-1", "../1"})
    EXPECT_EQ(outcome([&] { snapshot::folder(db, bad); }), "Invalid backup ID.") << bad;
  // The check looks at the characters alone: "--" passes although no number is in it.
  EXPECT_EQ(snapshot::folder(db, "--"), db / "snapshots" / "--");
}

TEST_F(Snapshots, NoSaveFoldersIsRefused) {
  EXPECT_EQ(outcome([&] { snapshot::create(db, {}, "1", "manual"); }), "Choose the game's save folders first.");
}

TEST_F(Snapshots, ASixthAutomaticSnapshotPrunesTheOldestAutomaticOne) {
  std::vector<std::string> made;
  // The manual snapshots are older than every automatic one here, so they would go first if
  // pruning counted all kinds together.
  for (int i = 0; i < 3; ++i) snapshot::create(db, roots, "1", "manual");
  for (int i = 0; i < 6; ++i) made.push_back(snapshot::create(db, roots, "1", "automatic").id);
  auto automatic = ids_of_kind("automatic");
  // Six were made and five stay: made[0] is gone, and the rest are listed newest first.
  EXPECT_EQ(automatic, (std::vector<std::string>{made[5], made[4], made[3], made[2], made[1]}));
  EXPECT_EQ(ids_of_kind("manual").size(), 3u);
  EXPECT_EQ(testing::names(db), (std::vector<std::string>{"snapshots"}));  // nothing left half-deleted

  // A restore journal in the database suspends pruning, so the sixth automatic snapshot stays
  // beside the other five.
  fs::create_directories(db / "restore-journal");  // pending: nothing is pruned
  snapshot::create(db, roots, "1", "automatic");
  EXPECT_EQ(ids_of_kind("automatic").size(), 6u);
}

TEST_F(Snapshots, PruningKeepsTheNewSnapshotWhenTheClockWentBack) {
  // Five automatic snapshots from a clock that ran ahead: their ids sort after
  // every id made now.
  for (int i = 0; i < 5; ++i) {
    auto b = snapshot::create(db, roots, "1", "automatic");
    auto m = snapshot::load(db, b.id);
    // A leading 9 makes the ID sort last. Folder name and manifest must change together, or the
    // listing would refuse the snapshot as damaged.
    m.backup.id = "9" + b.id.substr(1);
    fs::rename(snapshot::folder(db, b.id), snapshot::folder(db, m.backup.id));
    testing::put_file(snapshot::folder(db, m.backup.id) / "manifest.json", json::write(m));
  }
  auto now = snapshot::create(db, roots, "1", "automatic");
  auto automatic = ids_of_kind("automatic");
  EXPECT_EQ(automatic.size(), 5u);
  // Pruning by ID order alone would take the new snapshot, as its ID is the smallest of the six.
  EXPECT_NE(std::find(automatic.begin(), automatic.end(), now.id), automatic.end());
}

TEST_F(Snapshots, VerifyAndCopyOutCheckEveryFile) {
  auto b = snapshot::create(db, roots, "1", "manual");
  auto m = snapshot::load(db, b.id);
  // The manifests are altered in memory while the files on disk stay intact, so these errors come
  // from checking the manifest itself.
  auto twice = m;
  twice.files.push_back(twice.files[0]);
  EXPECT_EQ(outcome([&] { snapshot::verify(db, twice); }), "Invalid backup manifest.");
  auto out_of_range = m;
  // With two roots the valid indexes are 0 and 1, so 2 is the first one out of range.
  out_of_range.files[0].root = 2;
  EXPECT_EQ(outcome([&] { snapshot::verify(db, out_of_range); }), "Invalid backup manifest.");

  EXPECT_EQ(outcome([&] { snapshot::copy_to(db, m, 1, tmp.path / "one"); }), "ok");
  // Root 1 has no recorded files, yet its target folder is still created.
  EXPECT_TRUE(fs::is_empty(tmp.path / "one"));
  EXPECT_NE(outcome([&] { snapshot::copy_to(db, m, 1, tmp.path / "one"); }), "ok");  // must not exist yet
  EXPECT_EQ(outcome([&] { snapshot::copy_to(db, m, 0, tmp.path / "zero"); }), "ok");
  EXPECT_EQ(tree(tmp.path / "zero"), tree(s0));

  // "0ne" is as long as "one", so the size matches and the hash has to give the change away. The
  // longer text below differs in size too.
  put_file(snapshot::folder(db, b.id) / "0" / "slot1.save", "0ne");
  EXPECT_EQ(outcome([&] { snapshot::verify(db, m); }), "Backup verification failed. No saves were changed.");
  EXPECT_EQ(outcome([&] { snapshot::copy_to(db, m, 0, tmp.path / "again"); }), snapshot::kVerifyFailed);
  put_file(snapshot::folder(db, b.id) / "0" / "slot1.save", "one, longer");
  EXPECT_EQ(outcome([&] { snapshot::verify(db, m); }), snapshot::kVerifyFailed);
  EXPECT_EQ(outcome([&] { snapshot::copy_to(db, m, 0, tmp.path / "longer"); }), snapshot::kVerifyFailed);
}

// Files of a megabyte and more are copied on their own after the small ones
// of their folder: every file still arrives whole, hashed, checked and
// copied out again.
TEST_F(Snapshots, LargeFilesBesideSmallOnesAreCopiedWhole) {
  std::string big(3 << 20, '\0');
  // Adding i / 4096 shifts every block of 4096 bytes by one against the block before it, so
  // exchanging two neighbouring blocks changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  put_file(s0 / "world.bin", big);
  // Exactly 1 << 20 bytes: the smallest size that counts as large.
  put_file(s0 / "sub" / "exactly-one-mib", big.substr(0, 1 << 20));
  auto b = snapshot::create(db, roots, "1", "manual");
  auto m = snapshot::load(db, b.id);
  ASSERT_EQ(m.files.size(), 4u);
  // Manifest entries are sorted by path, whatever the order of copying: slot1.save,
  // sub/exactly-one-mib, sub/persistent, world.bin.
  EXPECT_EQ(m.files[3].path, "world.bin");
  EXPECT_EQ(m.files[3].sha256, core::sha256_hex(big));
  EXPECT_EQ(b.bytes, 7u + big.size() + (1 << 20));
  EXPECT_EQ(outcome([&] { snapshot::verify(db, m); }), "ok");
  snapshot::copy_to(db, m, 0, tmp.path / "out");
  EXPECT_EQ(tree(tmp.path / "out"), tree(s0));

  // Dropping the first byte and appending one keeps the size, so again the hash must find it.
  put_file(snapshot::folder(db, b.id) / "0" / "world.bin", big.substr(1) + "!");
  EXPECT_EQ(outcome([&] { snapshot::verify(db, m); }), snapshot::kVerifyFailed);
  EXPECT_EQ(outcome([&] { snapshot::copy_to(db, m, 0, tmp.path / "again"); }), snapshot::kVerifyFailed);
}

// A save file whose name is not UTF-8 cannot be recorded: the error names it
// and says why, and nothing is left behind.
TEST_F(Snapshots, ASaveNameThatIsNotUtf8IsNamedInTheError) {
  // The byte 0xE9 alone is not valid UTF-8. The error text shows the replacement character in its
  // place, so the message itself stays valid.
  put_file(s0 / "sub" / "caf\xe9.save", "latin-1");
  EXPECT_EQ(outcome([&] { snapshot::create(db, roots, "1", "automatic"); }),
            "The save file \"sub/caf\xef\xbf\xbd.save\" cannot be backed up: its name is not valid UTF-8. Rename it "
            "and try again.");
  EXPECT_TRUE(snapshot::list(db).empty());
  EXPECT_EQ(testing::slurp(s0 / "sub" / "caf\xe9.save"), "latin-1");
}

// A link swapped into a save folder while backups are taken is never read
// through: each backup either fails or holds the save file's own bytes.
TEST_F(Snapshots, ALinkSwappedInDuringABackupIsNeverFollowed) {
  put_file(tmp.path / "outside", "not a save");
  const fs::path save = s0 / "slot1.save";
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path link = tmp.path / "link", real = tmp.path / "real";  // made outside the walked folder
    while (!stop.load()) {
      std::error_code ec;
      fs::create_symlink(tmp.path / "outside", link, ec);
      put_file(real, "one");
      // rename replaces the target in one step, so slot1.save is at every moment either the link
      // or the regular file and is not missing in between.
      fs::rename(link, save, ec);
      fs::rename(real, save, ec);
    }
  });
  int made = 0;
  for (int i = 0; i < 150; ++i) {
    // Errors of type Error are an accepted outcome. What may not happen is a finished backup
    // holding the hash of the outside file.
    try {
      snapshot::Backup b = snapshot::create(db, {s0.string()}, "1", "manual");
      ++made;
      for (const auto& e : snapshot::load(db, b.id).files) {
        if (e.path == "slot1.save") {
          EXPECT_EQ(e.sha256, core::sha256_hex("one"));
        }
      }
      snapshot::remove(db, b.id);
    } catch (const Error&) {
      // refused: the saves changed, or a link was met
    }
  }
  // The swapper loops until it sees this flag, so it must be set before join, which would
  // otherwise wait forever.
  stop = true;
  swapper.join();
  EXPECT_EQ(testing::slurp(tmp.path / "outside"), "not a save");
  // How many backups succeed depends on timing, so the count is recorded and not asserted.
  RecordProperty("backups_made", made);
}

TEST_F(Snapshots, AReadOnlySaveFileIsCopiedWithItsMode) {
  put_file(s0 / "locked.save", "keep", 0444);
  // A file created with mode 0666 under a usual mask of 022 ends up as 0644, so the copy must have
  // its mode set explicitly.
  put_file(s0 / "shared.save", "everyone", 0666);  // more than the creation mask lets through
  auto b = snapshot::create(db, roots, "1", "manual");
  EXPECT_EQ(testing::mode_of(snapshot::folder(db, b.id) / "0" / "locked.save"), 0444u);
  EXPECT_EQ(testing::mode_of(snapshot::folder(db, b.id) / "0" / "shared.save"), 0666u);
  snapshot::copy_to(db, snapshot::load(db, b.id), 0, tmp.path / "out");
  EXPECT_EQ(tree(tmp.path / "out"), tree(s0));
}

// A save file written through a shared mapping keeps its timestamps while
// the mapped page stays writable: a write made while the file is backed up is
// caught by reading the file again, and nothing is kept of that backup.
TEST_F(Snapshots, AWriteThroughASharedMappingDuringABackupFailsIt) {
  const fs::path save = s0 / "world.bin";
  const std::size_t size = 4 << 20;
  put_file(save, std::string(size, 'a'));
  const core::Fd fd(::open(save.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* bytes = static_cast<char*>(mapped);
  // One counter at both ends. The first write makes the pages writable and
  // moves the timestamps; they are then older than any margin for clock ticks.
  bytes[0] = bytes[size - 1] = '0';
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  std::atomic<int> writes{0};
  // The hook runs after a file was copied and before create finishes. It changes the first and
  // last byte through the mapping, leaving the size as it was.
  snapshot::set_copied_hook([&](std::uint64_t root, const std::string& path) {
    if (root != 0 || path != "world.bin") return;
    ++bytes[0];
    ++bytes[size - 1];
    ++writes;
  });
  const std::string result = outcome([&] { snapshot::create(db, roots, "1", "manual"); });
  // The hook refers to local variables and would also spoil the second backup below, so it is
  // cleared first.
  snapshot::set_copied_hook({});
  // Proves that the hook met the file exactly once; otherwise the expected error could have
  // another cause.
  EXPECT_EQ(writes.load(), 1);
  EXPECT_EQ(result, "Saves changed during backup. Close the game and retry.");
  EXPECT_TRUE(snapshot::list(db).empty());
  EXPECT_FALSE(fs::exists(db / "snapshots"));

  // Left alone, the same file is backed up as it stands.
  const snapshot::Backup b = snapshot::create(db, roots, "1", "manual");
  // Both ends now read '1', the '0' written first plus one increment, and the copy must match the
  // mapping.
  EXPECT_EQ(testing::slurp(snapshot::folder(db, b.id) / "0" / "world.bin"), std::string(bytes, size));
  ::munmap(mapped, size);
}

TEST_F(Snapshots, DeletingRemovesTheWholeSnapshot) {
  auto b = snapshot::create(db, roots, "1", "manual");
  // Removing a well-formed ID that does not exist succeeds, while a malformed one is refused
  // before anything is looked up.
  EXPECT_EQ(outcome([&] { snapshot::remove(db, "1-2"); }), "ok");  // no such snapshot
  EXPECT_EQ(outcome([&] { snapshot::remove(db, "x"); }), "Invalid backup ID.");
  snapshot::remove(db, b.id);
  EXPECT_TRUE(snapshot::list(db).empty());
  EXPECT_EQ(testing::names(db), (std::vector<std::string>{"snapshots"}));
}

}  // namespace
}  // namespace vzl::saves
