#include "commands/setup.hpp"

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/names.hpp"
#include "saves/saves.hpp"
#include "support/command_test.hpp"

namespace fs = std::filesystem;

namespace vzl::commands {
namespace {

using testing::put_file;

struct SetUpTest : testing::CommandTest {};

// Temporary files of atomic writes left by a crash go at the next start; a
// write that may still be going on, and everything else, stays.
TEST_F(SetUpTest, RemovesLeftoversOfAtomicWrites) {
  const fs::path data = app.files_dir();
  const fs::path cache = data / core::kLibraryCacheFolder / "0123abcd";
  const fs::path left_index = data / (".installed.json." + core::time_id() + ".tmp");
  const fs::path left_cache = cache / (core::time_digits() + ".part");
  const fs::path fresh = data / (".installed.json." + core::time_id() + ".tmp");
  const fs::path deeper = data / "save-backups" / (".db.json." + core::time_id() + ".tmp");
  for (const auto& p : {left_index, left_cache, fresh, deeper}) put_file(p, "{");
  put_file(data / core::kIndexFile, "[]");
  put_file(cache / (core::time_digits() + ".json"), "{}");
  const auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& p : {left_index, left_cache, deeper}) fs::last_write_time(p, an_hour_ago);

  set_up(app);
  EXPECT_FALSE(fs::exists(left_index));
  EXPECT_FALSE(fs::exists(left_cache));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(deeper));  // other stores keep their own rules
  EXPECT_TRUE(fs::exists(data / core::kIndexFile));
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);

  fs::remove_all(data);
  set_up(app);  // no data folder yet: nothing to do
}

// What a snapshot or a backup deletion killed midway left in a save database
// goes at the next start; the backups and the database's documents stay.
TEST_F(SetUpTest, RemovesFoldersOfKilledSnapshots) {
  const fs::path db = saves::db_path(app.files_dir(), "g", "pc");
  const std::string id = core::time_id();
  put_file(db / ("staging-" + id) / "0" / "slot1.save", "a copy as large as the saves");
  put_file(db / ("deleting-" + id) / "manifest.json", "{}");
  put_file(db / "snapshots" / id / "manifest.json", "{}");
  put_file(db / "config" / (id + ".json"), "{}");
  put_file(db / "staging-not-an-id" / "x", "x");

  set_up(app);
  EXPECT_FALSE(fs::exists(db / ("staging-" + id)));
  EXPECT_FALSE(fs::exists(db / ("deleting-" + id)));
  EXPECT_TRUE(fs::exists(db / "snapshots" / id / "manifest.json"));
  EXPECT_TRUE(fs::exists(db / "config" / (id + ".json")));
  EXPECT_TRUE(fs::exists(db / "staging-not-an-id" / "x"));
}

}  // namespace
}  // namespace vzl::commands
