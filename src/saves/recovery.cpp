#include "saves/recovery.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/names.hpp"
#include "core/pool.hpp"
#include "core/remove.hpp"
#include "saves/crash.hpp"
#include "saves/database.hpp"
#include "saves/locations.hpp"
#include "saves/snapshot.hpp"

namespace fs = std::filesystem;

namespace vzl::saves::recovery {

namespace {

bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Renames and flushes the folder holding both names, so the journal's order
// of swaps holds after a power loss.
void move(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw Error(core::os_error(errno));
  core::sync_folder(to.parent_path());
}

// Moves a folder to another parent folder, flushing both.
void move_across(const fs::path& from, const fs::path& to) {
  move(from, to);
  core::sync_folder(from.parent_path());
}

// The staged pre-restore snapshot of a journal, inside the journal folder.
fs::path staged_pre_restore(const fs::path& journal_dir, const std::string& id) {
  if (!snapshot::valid_id(id)) throw Error("Invalid backup ID.");
  return journal_dir / id;
}

// Removes a sibling folder and everything in it, links and special files as
// entries of their own (never followed): what a program put into a save
// folder while it was swapped must not keep a restore from finishing.
void remove_sibling(const fs::path& dir, const fs::path& data) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return;
  core::remove_tree(dir, data);
}

// A journal's folders must be plain absolute paths, as validation stores them.
bool plain_root(const std::string& root) {
  fs::path p(root);
  return p.is_absolute() && p.has_relative_path() && p == p.lexically_normal() && !p.filename().empty() &&
         root.find('\0') == std::string::npos;
}

// A finished restore's journal, kept in the save database as the record of
// the folders it replaced until they are deleted: db/"replaced-<restore id>".
constexpr std::string_view kReplaced = "replaced-";

// Deletes the folders a record names (the "-old" siblings of its journal's
// folders, and any "-new" ones), then the record.
void remove_replaced(const fs::path& db, const fs::path& record) {
  const fs::path data = data_folder_of(db);
  if (auto doc = latest_json(db, record)) {
    const Journal journal = json::from_value<Journal>(*doc);
    if (!journal.committed || journal.preRestore)
      throw Error("Restore journal does not match approved save locations.");
    for (std::size_t i = 0; i < journal.roots.size(); ++i) {
      const fs::path root = journal.roots[i];
      if (!plain_root(journal.roots[i])) throw Error("Restore journal does not match approved save locations.");
      remove_sibling(sibling(root, journal.id, std::to_string(i) + "-old"), data);
      remove_sibling(sibling(root, journal.id, std::to_string(i) + "-new"), data);
    }
  }
  locations::remove_tree(record, data);
}

// The removals started in this process and not yet ended. Never destroyed:
// a removal may still run while the process ends.
struct Removals {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t running = 0;
};
Removals& removals() {
  static Removals* const r = new Removals;
  return *r;
}

// Deletes what a record names on the blocking pool; what it cannot delete,
// or what the end of the process cuts short, the next start deletes.
void start_removal(const fs::path& db, const fs::path& record) {
  Removals& r = removals();
  {
    std::lock_guard lock(r.mutex);
    ++r.running;
  }
  core::blocking_pool().spawn([db, record] {
    try {
      remove_replaced(db, record);
    } catch (const std::exception&) {
      // Left for the next start.
    }
    Removals& r = removals();
    std::lock_guard lock(r.mutex);
    if (--r.running == 0) r.ended.notify_all();
  });
}

}  // namespace

fs::path sibling(const fs::path& root, const std::string& id, const std::string& suffix) {
  if (!snapshot::valid_id(id)) throw Error("Invalid restore ID.");
  fs::path parent = root.parent_path();
  if (!root.has_relative_path() || parent.empty() || parent == root) throw Error("Save root has no parent");
  fs::path path = parent / (".vzl-restore-" + id + "-" + suffix);
  check_no_symlinks(path);
  return path;
}

void restore(const fs::path& db, const std::vector<std::string>& roots, const std::string& backup_id,
             const std::string& version) {
  if (pending(db)) throw Error("Recover the previous restore first.");
  const std::vector<std::string> accepted = locations::validate_roots(db, roots);
  const snapshot::Manifest manifest = snapshot::load(db, backup_id);
  // The document read for it is gone: its memory goes back to the system
  // before the threads below take theirs.
  ::malloc_trim(0);
  if (manifest.roots != accepted)
    throw Error("This backup belongs to different save folders. Restore the original folder mapping first.");
  // Everything but the copies' contents is checked before anything changes;
  // the contents are hashed as they are copied out, below.
  snapshot::check(db, manifest);
  // The current saves are copied, so that nothing written to their files
  // later (by a program that still holds one open) reaches the copy.
  const snapshot::Backup pre = snapshot::create(db, accepted, version, "pre-restore");
  crash_point("restore-pre-snapshot");

  Journal journal{new_id(), accepted, false, std::nullopt};
  const fs::path journal_dir = db / core::kRestoreJournal;
  publish_json(db, journal_dir, journal);
  crash_point(core::kRestoreJournal);

  std::vector<std::pair<fs::path, fs::path>> siblings;  // "-old", "-new" of each folder
  try {
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      siblings.emplace_back(sibling(accepted[i], journal.id, std::to_string(i) + "-old"),
                            sibling(accepted[i], journal.id, std::to_string(i) + "-new"));
      snapshot::copy_to(db, manifest, i, siblings[i].second);
      crash_point("restore-copied");
    }
    for (const std::string& root : accepted) check_no_symlinks(root);
  } catch (...) {
    // No save has changed: what the journal covers is undone and nothing is
    // left pending, nor the pre-restore snapshot of saves still in place.
    try {
      recover(db, journal.roots);
      snapshot::remove(db, pre.id);
    } catch (const std::exception&) {
      // The journal stays for the user's recovery; the first error is the one to report.
    }
    throw;
  }
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    move(accepted[i], siblings[i].first);
    crash_point("restore-swapping");
    move(siblings[i].second, accepted[i]);
    crash_point("restore-swapped");
  }
  journal.committed = true;
  publish_json(db, journal_dir, journal);
  crash_point("restore-committed");
  // Nothing is left to undo: the journal becomes the record of the folders
  // renamed aside, which are deleted after the answer (deleting many files
  // can take longer than copying them), and the restore is no longer pending.
  const fs::path record = db / (std::string(kReplaced) + journal.id);
  move(journal_dir, record);
  crash_point("restore-finished");
  start_removal(db, record);
}

void recover(const fs::path& db, const std::vector<std::string>& approved) {
  if (!pending(db)) return;
  const fs::path journal_dir = db / core::kRestoreJournal;
  const fs::path data = data_folder_of(db);
  auto doc = latest_json(db, journal_dir);
  if (!doc) {
    locations::remove_tree(journal_dir, data);
    return;
  }
  Journal journal = json::from_value<Journal>(*doc);
  if (journal.roots != approved) throw Error("Restore journal does not match approved save locations.");
  for (const std::string& root : journal.roots)
    if (!plain_root(root)) throw Error("Restore journal does not match approved save locations.");
  std::optional<fs::path> staged;
  if (journal.preRestore) staged = staged_pre_restore(journal_dir, *journal.preRestore);

  for (std::size_t i = 0; i < journal.roots.size(); ++i) {
    const fs::path root = journal.roots[i];
    check_no_symlinks(root);
    fs::path old_dir = sibling(root, journal.id, std::to_string(i) + "-old");
    fs::path new_dir = sibling(root, journal.id, std::to_string(i) + "-new");
    if (!journal.committed && present(old_dir)) {
      remove_sibling(new_dir, data);
      if (present(root)) move(root, new_dir);
      move(old_dir, root);
      crash_point("recover-rolled-back");
    }
    remove_sibling(new_dir, data);
    if (journal.committed && present(old_dir)) {
      if (staged) {
        move_across(old_dir, *staged / std::to_string(i));
        crash_point("recover-moved-aside");
      } else {
        remove_sibling(old_dir, data);
      }
    }
    crash_point("recover-cleaned");
  }
  if (journal.committed && staged && present(*staged)) {
    check_store_path(db, *staged);
    snapshot::publish(db, *staged, *journal.preRestore);
    crash_point("recover-published");
  }
  locations::remove_tree(journal_dir, data);
  core::sync_folder(db);
}

void wait_for_removals() {
  Removals& r = removals();
  std::unique_lock lock(r.mutex);
  r.ended.wait(lock, [&] { return r.running == 0; });
}

void remove_leftovers(const fs::path& db) {
  const fs::path data = data_folder_of(db);
  std::error_code ec;
  for (fs::directory_iterator it(db, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code entry_ec;
    if (name.starts_with(kReplaced) && snapshot::valid_id(name.substr(kReplaced.size())) && !it->is_symlink(entry_ec) &&
        it->is_directory(entry_ec)) {
      start_removal(db, it->path());
      continue;
    }
    std::string_view id;
    for (std::string_view prefix : {"staging-", "deleting-"})
      if (name.starts_with(prefix)) id = std::string_view(name).substr(prefix.size());
    if (!snapshot::valid_id(std::string(id)) || it->is_symlink(entry_ec) || !it->is_directory(entry_ec)) continue;
    try {
      locations::remove_tree(it->path(), data);
    } catch (const std::exception&) {
      // Left for the next start.
    }
  }
}

void remove_all_leftovers(const fs::path& base) {
  std::error_code ec;
  for (fs::directory_iterator it(base / core::kSaveBackupsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_symlink(entry_ec) && it->is_directory(entry_ec)) remove_leftovers(it->path());
  }
}

}  // namespace vzl::saves::recovery
