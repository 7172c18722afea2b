/*
 * Puts a snapshot labelled "automatic" between the decision to update and the update itself. A
 * snapshot that fails becomes an exception, so the caller cannot carry on as if the saves were
 * kept.
 */
#include "saves/before_update.hpp"

#include "core/error.hpp"
#include "saves/database.hpp"
#include "saves/lease.hpp"
#include "saves/snapshot.hpp"

namespace vzl::saves::commands {

void before_update(const vzl::commands::AppHandle& app, const std::optional<install::InstallRecord>& installed,
                   engine::progress::Tracker& tracker) {
  if (!installed) return;  // a first install has no saves to protect
  const std::filesystem::path db = database(app, installed->slug, installed->platform);
  const Config current = config(db);
  if (!current.automatic || current.roots.empty()) return;
  // Reported only once a snapshot will really be tried.
  tracker.phase("backing-up");
  try {
    snapshot::create(db, current.roots, installed->version, "automatic");
  } catch (const std::exception& e) {
    throw Error(std::string("Save backup failed; update was not started: ") + e.what());
  }
}

}  // namespace vzl::saves::commands
