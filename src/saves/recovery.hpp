#pragma once
// The journalled restore of a snapshot and its recovery. The journal
// (db/"restore-journal") exists exactly while a restore is unfinished.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "saves/saves.hpp"  // recovery::pending

namespace vzl::saves::recovery {

struct Journal {
  std::string id;
  std::vector<std::string> roots;
  bool committed = false;
  // The id of the pre-restore snapshot made of the folders renamed aside,
  // staged in the journal folder until the commit; absent when the
  // pre-restore snapshot is a copy taken before the journal.
  std::optional<std::string> preRestore;
  VZL_JSON_FIELDS(Journal, required("id", &Journal::id), required("roots", &Journal::roots),
                  required("committed", &Journal::committed), omitted("preRestore", &Journal::preRestore))
};

// <parent of root>/.vzl-restore-<id>-<suffix>; "Invalid restore ID." for an id
// of anything but digits and hyphens, "Save root has no parent" for "/".
std::filesystem::path sibling(const std::filesystem::path& root, const std::string& id, const std::string& suffix);

// Replaces the contents of every save folder by the snapshot's copy: checks
// and verifies first, keeps the current saves for a "pre-restore" snapshot,
// journals, builds the copies beside the folders, swaps them in by renames
// and commits. When every save folder lies on the save store's file system
// (one mount), the current saves are hashed where they lie and the folders
// renamed aside at the swap become the pre-restore snapshot at the commit,
// so nothing is copied or deleted for it; otherwise the pre-restore snapshot
// is a copy taken before the journal and the renamed-aside folders are
// deleted after the commit.
void restore(const std::filesystem::path& db, const std::vector<std::string>& roots, const std::string& backup_id,
             const std::string& version);

// Finishes a pending restore: rolls every folder back unless the journal is
// committed; when committed, moves the renamed-aside folders into the staged
// pre-restore snapshot and publishes it (or deletes them when the journal
// names none); then removes the siblings and the journal. `approved` must equal
// the journal's folders. Nothing pending is success.
void recover(const std::filesystem::path& db, const std::vector<std::string>& approved);

// Removes what a snapshot or a backup deletion killed midway left in the save
// database: its "staging-<id>" and "deleting-<id>" folders. Run at start-up,
// before any snapshot can be in progress. Failures are ignored.
void remove_leftovers(const std::filesystem::path& db);

// remove_leftovers of every save database below base/"save-backups".
void remove_all_leftovers(const std::filesystem::path& base);

}  // namespace vzl::saves::recovery
