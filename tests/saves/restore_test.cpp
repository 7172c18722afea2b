// Restores through the save commands, with the save folders on the save
// store's mount or on another one: what a program does to the saves while a
// restore runs never reaches the pre-restore snapshot nor keeps the restore
// from finishing, and a damaged snapshot is refused with nothing pending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <utility>

#include "core/fd.hpp"
#include "saves/crash.hpp"
#include "saves/recovery.hpp"
#include "saves/saves_fixture.hpp"
#include "saves/snapshot.hpp"
#include "support/recording_handle.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {
namespace {

using testing::put_file;
using testing::tree;
using Tree = std::map<std::string, std::string>;

enum class Mount { Store, Other };

// Runs `act` at the named crash point of this process while it lives.
struct ActionAt {
  ActionAt(std::string point, std::function<void()> act) {
    set_test_action([point = std::move(point), act = std::move(act)](const char* name) {
      if (name == point) act();
    });
  }
  ~ActionAt() { set_test_action({}); }
  ActionAt(const ActionAt&) = delete;
  ActionAt& operator=(const ActionAt&) = delete;
};

struct Restores : ::testing::TestWithParam<Mount>, testing::BackedUpThenChanged {
  testing::TempDir tmp;
  testing::OtherMountDir other;
  testing::RecordingHandle app{tmp.path / "data"};
  vzl::commands::AppState state;
  vzl::commands::Context ctx{app, state};
  fs::path base = GetParam() == Mount::Store ? tmp.path : other.path;  // the save folders' mount
  fs::path saves = base / "saves";
  fs::path s0 = saves / "first", s1 = saves / "second";
  fs::path db;

  std::string act(const std::string& action, const std::string& more = "") {
    auto r =
        testing::call(ctx, "saves_action", R"({"slug":"g","platform":"pc","action":")" + action + "\"" + more + "}");
    return r.ok ? "ok " + json::dump(r.value) : "error " + r.error;
  }
  std::string restore(const std::string& backup) { return act("restore", R"(,"backupId":")" + backup + "\""); }

  void SetUp() override {
    if (other.path.empty() && GetParam() == Mount::Other) GTEST_SKIP() << "no second mount (/dev/shm)";
    db = testing::install_with_saves(app, tmp.path, s0, s1, "snapshot slot");
    back_up_then_change(ctx, db, s0, s1);
  }

  // Nothing pending, nothing beside the save folders, nothing in the database
  // but its settings and snapshots.
  void expect_clean() {
    recovery::wait_for_removals();  // the folders renamed aside go after the answer
    EXPECT_FALSE(recovery::pending(db));
    EXPECT_EQ(testing::names(saves), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(testing::names(db), (std::vector<std::string>{"config", "snapshots"}));
  }

  std::vector<std::string> pre_restore_ids() {
    std::vector<std::string> out;
    for (const snapshot::Backup& b : snapshot::list(db))
      if (b.kind == "pre-restore") out.push_back(b.id);
    return out;
  }
};

INSTANTIATE_TEST_SUITE_P(Mounts, Restores, ::testing::Values(Mount::Store, Mount::Other),
                         [](const auto& info) { return info.param == Mount::Store ? "StoreMount" : "OtherMount"; });

// A program that still holds a save file (open, mapped, or linked from
// elsewhere) and writes to it after the restore copied it writes to the
// replaced file only: the pre-restore snapshot keeps the saves from before.
TEST_P(Restores, LateWritesToReplacedSavesNeverReachThePreRestoreSnapshot) {
  const fs::path save = s0 / "slot1.save", link = base / "hard-link";
  const core::Fd fd(::open(save.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::link(save.c_str(), link.c_str()), 0);
  const std::size_t size = fs::file_size(save);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto write_mapped = [&] {
    std::memcpy(mapped, "MAPPED", 6);
    ASSERT_EQ(::msync(mapped, size, MS_SYNC), 0);
  };
  {
    ActionAt between(core::kRestoreJournal, write_mapped);  // after the copy of the saves, before the swap
    ASSERT_EQ(restore(id), "ok null");
  }
  write_mapped();
  ASSERT_EQ(::pwrite(fd.get(), "FD", 2, 0), 2);
  ASSERT_EQ(::fsync(fd.get()), 0);
  const core::Fd linked(::open(link.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_EQ(::pwrite(linked.get(), "LINK", 4, 4), 4);
  ASSERT_EQ(::fsync(linked.get()), 0);
  ::munmap(mapped, size);

  EXPECT_EQ(tree(s0), snapshot0);
  EXPECT_EQ(tree(s1), snapshot1);
  const std::vector<std::string> pre = pre_restore_ids();
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(testing::outcome([&] { snapshot::verify(db, snapshot::load(db, pre[0])); }), "ok");
  EXPECT_EQ(restore(pre[0]), "ok null");
  EXPECT_EQ(tree(s0), before0);
  EXPECT_EQ(tree(s1), before1);
  fs::remove(link);
  expect_clean();
}

// A link or a special file put into a save folder after the saves were
// copied is removed with the folder renamed aside (never followed), whether
// the restore finishes or is rolled back by a later recovery.
TEST_P(Restores, ALinkOrPipeInASwappedFolderIsRemovedAsItself) {
  const fs::path outside = base / "outside";
  put_file(outside / "keep", "precious");
  put_file(outside / "dir" / "keep", "precious too");
  const Tree outside_tree = tree(outside);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> add;
  } cases[] = {
      {"link to a file", [&](const fs::path& d) { fs::create_symlink(outside / "keep", d / "link.save"); }},
      {"link to a folder", [&](const fs::path& d) { fs::create_symlink(outside, d / "dir" / "link"); }},
      {"pipe", [&](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe.save").c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Finished: the old saves, with what was added, are deleted.
    put_file(s0 / "slot1.save", "current slot");
    {
      ActionAt between(core::kRestoreJournal, [&] { c.add(s0); });
      EXPECT_EQ(restore(id), "ok null");
    }
    EXPECT_EQ(tree(s0), snapshot0);
    EXPECT_EQ(tree(s1), snapshot1);
    expect_clean();

    // Rolled back: the restored copy, with what was added, is deleted.
    put_file(s0 / "slot1.save", "current slot");
    const Tree now0 = tree(s0), now1 = tree(s1);
    {
      ActionAt swapped("restore-swapped", [&] {
        c.add(s0);
        throw Error("stopped after the first swap");
      });
      EXPECT_EQ(restore(id), "error stopped after the first swap");
    }
    EXPECT_TRUE(recovery::pending(db));
    EXPECT_EQ(act("recover"), "ok null");
    EXPECT_EQ(tree(s0), now0);
    EXPECT_EQ(tree(s1), now1);
    expect_clean();
  }
  EXPECT_EQ(tree(outside), outside_tree);
}

// A damaged snapshot is refused before anything is journalled, with a text
// that says what is wrong; one damaged while it is copied out is rolled back
// at once. Either way the saves stay as they are, nothing is pending and no
// pre-restore snapshot is left.
TEST_P(Restores, ADamagedSnapshotIsRefusedWithNothingPending) {
  const fs::path copy = snapshot::folder(db, id);
  const fs::path good = tmp.path / "good";
  fs::copy(copy, good, fs::copy_options::recursive);
  const Tree saves_before = tree(saves);
  auto edit = [&](const std::function<void(snapshot::Manifest&)>& change) {
    return [&, change] {
      snapshot::Manifest m = snapshot::load(db, id);
      change(m);
      put_file(copy / "manifest.json", json::write(m));
    };
  };
  auto path_of = [](snapshot::Manifest& m, const std::string& path) -> std::string& {
    for (snapshot::Entry& e : m.files)
      if (e.path == path) return e.path;
    throw Error("no entry " + path);
  };
  const std::string kVerify = snapshot::kVerifyFailed, kInvalid = "Invalid backup manifest.",
                    kLinks = "Save folders cannot contain symbolic links.";
  struct Case {
    const char* what;
    const char* point;  // "" for damage done before the restore, else the crash point it is done at
    std::function<void()> damage;
    std::string text;  // "" for any error
  } cases[] = {
      {"a copy deleted", "", [&] { fs::remove(copy / "0" / "slot1.save"); }, kVerify},
      {"a numbered folder deleted", "", [&] { fs::remove_all(copy / "1"); }, kVerify},
      {"a copy of another size", "", [&] { put_file(copy / "1" / "global.save", "globe"); }, kVerify},
      {"a folder in place of a copy", "",
       [&] {
         fs::remove(copy / "1" / "global.save");
         fs::create_directory(copy / "1" / "global.save");
       },
       kVerify},
      {"a copy in place of a folder", "",
       [&] {
         fs::remove_all(copy / "0" / "dir");
         put_file(copy / "0" / "dir", "deep");
       },
       kVerify},
      {"a pipe in place of a copy", "",
       [&] {
         fs::remove(copy / "1" / "global.save");
         ASSERT_EQ(::mkfifo((copy / "1" / "global.save").c_str(), 0600), 0);
       },
       kVerify},
      {"a path with an empty part", "", edit([&](auto& m) { path_of(m, "dir/deep.save") = "dir//deep.save"; }),
       kInvalid},
      {"a path with a . part", "", edit([&](auto& m) { path_of(m, "dir/deep.save") = "dir/./deep.save"; }), kInvalid},
      {"a name too long for a file", "", edit([&](auto& m) { path_of(m, "slot1.save") = std::string(300, 'n'); }),
       kInvalid},
      {"a path listed twice", "", edit([&](auto& m) { m.files.push_back(m.files.front()); }), kInvalid},
      {"a path out of the snapshot", "", edit([&](auto& m) { path_of(m, "slot1.save") = "../1/global.save"; }),
       "Unsafe path in backup."},
      {"a link in place of a copy", "",
       [&] {
         fs::remove(copy / "0" / "slot1.save");
         fs::create_symlink(good / "0" / "slot1.save", copy / "0" / "slot1.save");
       },
       kLinks},
      {"a link in place of a folder", "",
       [&] {
         fs::remove_all(copy / "0" / "dir");
         fs::create_symlink(good / "0" / "dir", copy / "0" / "dir");
       },
       kLinks},
      {"a link in place of a numbered folder", "",
       [&] {
         fs::remove_all(copy / "1");
         fs::create_symlink(good / "1", copy / "1");
       },
       kLinks},
      {"a copy changed while copied out", core::kRestoreJournal,
       [&] { put_file(copy / "1" / "global.save", "GLOBAL"); }, kVerify},
      {"a copy deleted while copied out", core::kRestoreJournal, [&] { fs::remove(copy / "0" / "slot1.save"); }, ""},
      {"the second folder deleted after the first was copied out", "restore-copied",
       [&] { fs::remove_all(copy / "1"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(copy);
    fs::copy(good, copy, fs::copy_options::recursive);
    std::string answer;
    if (*c.point) {
      bool done = false;
      ActionAt at(c.point, [&] {
        if (!std::exchange(done, true)) c.damage();
      });
      answer = restore(id);
    } else {
      c.damage();
      answer = restore(id);
    }
    if (c.text.empty())
      EXPECT_TRUE(answer.starts_with("error ")) << answer;
    else
      EXPECT_EQ(answer, "error " + c.text);
    EXPECT_EQ(tree(saves), saves_before);
    EXPECT_TRUE(pre_restore_ids().empty());
    expect_clean();
  }
}

}  // namespace
}  // namespace vzl::saves
