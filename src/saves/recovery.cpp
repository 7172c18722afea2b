#include "saves/recovery.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <string_view>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/names.hpp"
#include "core/pool.hpp"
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

// Whether `a` and `b` lie on one mount, so that a folder renamed from one
// to the other moves without copying. Unknown counts as no.
bool same_mount(const fs::path& a, const fs::path& b) {
  struct statx sa {
  }, sb{};
  if (::statx(AT_FDCWD, a.c_str(), 0, STATX_INO | STATX_MNT_ID, &sa) != 0 ||
      ::statx(AT_FDCWD, b.c_str(), 0, STATX_INO | STATX_MNT_ID, &sb) != 0)
    return false;
  if (!(sa.stx_mask & sb.stx_mask & STATX_MNT_ID)) return false;
  return sa.stx_mnt_id == sb.stx_mnt_id && sa.stx_dev_major == sb.stx_dev_major && sa.stx_dev_minor == sb.stx_dev_minor;
}

// The staged pre-restore snapshot of a journal, inside the journal folder.
fs::path staged_pre_restore(const fs::path& journal_dir, const std::string& id) {
  if (!snapshot::valid_id(id)) throw Error("Invalid backup ID.");
  return journal_dir / id;
}

// A task's future that is waited for when it goes out of scope, so that a
// task never outlives what it refers to.
template <class T>
struct Waited {
  std::future<T> task;
  void wait() {
    if (task.valid()) task.wait();
  }
  ~Waited() { wait(); }
};

// A journal's folders must be plain absolute paths, as validation stores them.
bool plain_root(const std::string& root) {
  fs::path p(root);
  return p.is_absolute() && p.has_relative_path() && p == p.lexically_normal() && !p.filename().empty() &&
         root.find('\0') == std::string::npos;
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
  const bool in_place = std::all_of(accepted.begin(), accepted.end(), [&](const std::string& root) {
    return same_mount(db, fs::path(root).parent_path());
  });
  const snapshot::Manifest manifest = snapshot::load(db, backup_id);
  // The document read for it is gone: its memory goes back to the system
  // before the threads below take theirs.
  ::malloc_trim(0);
  if (manifest.roots != accepted)
    throw Error("This backup belongs to different save folders. Restore the original folder mapping first.");
  // Where the folders renamed aside become the pre-restore snapshot, the
  // current saves are hashed while the snapshot is copied out (not while it
  // is loaded, whose document takes the most memory). Every task started
  // here has ended before this function returns.
  Waited<snapshot::InPlace> hashing;
  if (in_place) {
    // The snapshot's files are checked as they are copied out, below.
    snapshot::check(manifest);
    hashing.task = core::spawn_blocking([&] { return snapshot::hash_in_place(accepted, version); });
  } else {
    snapshot::verify(db, manifest);
    snapshot::create(db, accepted, version, "pre-restore");
  }
  crash_point("restore-pre-snapshot");

  Journal journal{new_id(), accepted, false, std::nullopt};
  if (in_place) journal.preRestore = new_id();
  const fs::path journal_dir = db / core::kRestoreJournal;
  publish_json(db, journal_dir, journal);
  crash_point(core::kRestoreJournal);
  std::optional<snapshot::InPlace> pre;
  Waited<void> staging;
  if (in_place)
    staging.task = core::spawn_blocking([&] {
      pre = hashing.task.get();
      pre->manifest.backup.id = *journal.preRestore;
      snapshot::stage(staged_pre_restore(journal_dir, *journal.preRestore), pre->manifest);
      crash_point("restore-pre-staged");
    });

  // Undoes what the journal covers and reports `error`: nothing is swapped
  // yet, or the swapped folders go back.
  auto roll_back = [&](const Error& error) {
    staging.wait();
    try {
      recover(db, journal.roots);
    } catch (const std::exception&) {
      // The journal stays for the user's recovery; `error` is the one to report.
    }
    throw error;
  };
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    try {
      snapshot::copy_to(db, manifest, i, sibling(accepted[i], journal.id, std::to_string(i) + "-new"));
    } catch (const Error& e) {
      // A damaged snapshot changes no save and leaves nothing to recover.
      if (std::string_view(e.what()) == snapshot::kVerifyFailed) roll_back(e);
      throw;
    }
    crash_point("restore-copied");
  }
  if (in_place) {
    // Saves that could not be hashed (changed, or not to be backed up) are
    // kept as they are.
    try {
      staging.task.get();
    } catch (const Error& e) {
      roll_back(e);
    }
  }
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    const fs::path root = accepted[i];
    check_no_symlinks(root);
    fs::path old_dir = sibling(root, journal.id, std::to_string(i) + "-old");
    fs::path new_dir = sibling(root, journal.id, std::to_string(i) + "-new");
    move(root, old_dir);
    crash_point("restore-swapping");
    move(new_dir, root);
    crash_point("restore-swapped");
    if (pre) {
      // The folder renamed aside becomes the pre-restore snapshot: it must
      // still hold exactly what was hashed. Otherwise every folder goes back.
      try {
        snapshot::check_unchanged(*pre, i, old_dir);
      } catch (const Error& e) {
        roll_back(e);
      }
    }
  }
  journal.committed = true;
  publish_json(db, journal_dir, journal);
  crash_point("restore-committed");
  recover(db, journal.roots);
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
      locations::remove_tree(new_dir);
      if (present(root)) move(root, new_dir);
      move(old_dir, root);
      crash_point("recover-rolled-back");
    }
    locations::remove_tree(new_dir);
    if (journal.committed && present(old_dir)) {
      if (staged) {
        move_across(old_dir, *staged / std::to_string(i));
        crash_point("recover-moved-aside");
      } else {
        locations::remove_tree(old_dir);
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

void remove_leftovers(const fs::path& db) {
  const fs::path data = data_folder_of(db);
  std::error_code ec;
  for (fs::directory_iterator it(db, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string_view id;
    for (std::string_view prefix : {"staging-", "deleting-"})
      if (name.starts_with(prefix)) id = std::string_view(name).substr(prefix.size());
    std::error_code entry_ec;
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
