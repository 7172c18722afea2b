/*
 * Admits one operation at a time per game by keeping the game's key in a set shared through the
 * application state. The busy check, the restore and process checks and the insertion run under
 * one lock. The returned lease shares ownership of the set and takes the key out again when
 * released, so a caller must hold it for as long as its operation runs.
 */
#include "saves/lease.hpp"

#include "commands/context/data_folder.hpp"

#include "core/error.hpp"
#include "saves/processes.hpp"
#include "saves/recovery.hpp"
#include "saves/saves.hpp"

namespace vzl::saves::commands {

void Lease::release() noexcept {
  // Null after an earlier release or once moved from, so one lease erases its key at most once.
  if (!busy_) return;
  {
    std::lock_guard lock(busy_->mutex);
    busy_->value.erase(key_);
  }
  // Dropped only after the lock's scope: this may be the last owner, and a mutex must not be
  // destroyed while locked.
  busy_.reset();
}

install::InstallRecord record(const vzl::commands::AppHandle& app, const std::string& slug,
                              const std::string& platform) {
  auto found = install::find_record(install::read_index(vzl::commands::index_path(app)), slug, platform);
  if (!found) throw Error("Game is not installed.");
  return *found;
}

std::filesystem::path database(const vzl::commands::AppHandle& app, const std::string& slug,
                               const std::string& platform) {
  return db_path(vzl::commands::files_dir(app), slug, platform);
}

Lease acquire(const vzl::commands::AppHandle& app, vzl::commands::AppState& state, const std::string& slug,
              const std::string& platform, bool recovery) {
  std::string key = vzl::commands::game_key(slug, platform);
  BusySet busy = state.busy;
  std::lock_guard lock(busy->mutex);
  if (busy->value.count(key)) throw Error("Close the game or wait for its current operation to finish.");
  if (!recovery && recovery::pending(database(app, slug, platform)))
    throw Error("An interrupted save restore needs recovery. Open Save backups to recover it.");
  std::optional<install::InstallRecord> rec;
  try {
    rec = record(app, slug, platform);
  } catch (const Error&) {
    // Not installed (or no index path): nothing can be running from it.
  }
  if (rec) processes::ensure_closed(rec->installPath);
  // Inserted after the checks, so a refusal above leaves no key behind.
  busy->value.insert(key);
  return Lease(std::move(key), busy, std::move(rec));
}

}  // namespace vzl::saves::commands
