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
  // Written by earlier versions only, whose restore made the folders it
  // renamed aside into the pre-restore snapshot: that snapshot's id, staged in
  // the journal folder until the commit. A restore now copies the saves into
  // the pre-restore snapshot before the journal and leaves this out.
  std::optional<std::string> preRestore;
  VZL_JSON_FIELDS(Journal, required("id", &Journal::id), required("roots", &Journal::roots),
                  required("committed", &Journal::committed), omitted("preRestore", &Journal::preRestore))
};

// <parent of root>/.vzl-restore-<id>-<suffix>; "Invalid restore ID." for an id
// of anything but digits and hyphens, "Save root has no parent" for "/".
std::filesystem::path sibling(const std::filesystem::path& root, const std::string& id, const std::string& suffix);

// Replaces the contents of every save folder by the snapshot's copy: checks
// the snapshot (all but the copies' contents), copies the current saves into
// a "pre-restore" snapshot, journals, copies the snapshot's folders out beside
// the save folders (hashing every file against the manifest as it passes),
// swaps them in by renames and commits. The committed journal then becomes
// the record db/"replaced-<restore id>" of the folders renamed aside, which
// are deleted on the blocking pool after the answer (remove_leftovers
// finishes a deletion the end of the process cut short). An error before the
// first swap undoes what the journal covers and drops the pre-restore
// snapshot, leaving nothing pending.
void restore(const std::filesystem::path& db, const std::vector<std::string>& roots, const std::string& backup_id,
             const std::string& version);

// Finishes a pending restore: rolls every folder back unless the journal is
// committed; when committed, deletes the renamed-aside folders (or, for a
// journal naming a staged pre-restore snapshot, moves them into it and
// publishes it); then removes the siblings, whatever they hold, and the journal. `approved` must equal
// the journal's folders. Nothing pending is success.
void recover(const std::filesystem::path& db, const std::vector<std::string>& approved);

// Removes what a snapshot or a backup deletion killed midway left in the save
// database: its "staging-<id>" and "deleting-<id>" folders; and starts, on the
// blocking pool, the deletion of the folders a finished restore replaced
// that are still recorded. Run at start-up, before any snapshot can be in
// progress. Failures are ignored.
void remove_leftovers(const std::filesystem::path& db);

// Waits until every deletion of replaced folders started in this process has ended.
void wait_for_removals();

// remove_leftovers of every save database below base/"save-backups".
void remove_all_leftovers(const std::filesystem::path& base);

}  // namespace vzl::saves::recovery
