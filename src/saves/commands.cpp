/*
 * Answers questions about a game's saves and carries out changes to them. A change goes through
 * action, which acquires the game's lease, hands it to a pool job and waits; there run_action
 * reads the settings and picks the step by name. The two queries, info and recovery_pending, work
 * without a lease.
 */
#include "saves/commands.hpp"

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "core/pool.hpp"
#include "install/index.hpp"
#include "saves/database.hpp"
#include "saves/lease.hpp"
#include "saves/recovery.hpp"

namespace fs = std::filesystem;

namespace vzl::saves::commands {

namespace {

// Called for "backup" and "restore", which need the installed version; the other actions do not
// ask for a record.
const install::InstallRecord& installed(const Lease& lease) {
  if (!lease.installed()) throw Error("Game is not installed.");
  return *lease.installed();
}

void run_action(const vzl::commands::AppHandle& app, const Lease& lease, const std::string& slug,
                const std::string& platform, const std::string& action,
                const std::optional<std::vector<std::string>>& roots, const std::optional<std::string>& backup_id,
                const std::optional<bool> enabled) {
  const fs::path db = database(app, slug, platform);
  // Read before the action is chosen, so settings that cannot be read stop every action, even one
  // that does not use them.
  const Config current = config(db);
  if (action == "roots") {
    if (!roots) throw Error("Missing save folders");
    configure(db, *roots);
  } else if (action == "backup") {
    snapshot::create(db, current.roots, installed(lease).version, "manual");
  } else if (action == "delete") {
    if (!backup_id) throw Error("Missing backup");
    snapshot::remove(db, *backup_id);
  } else if (action == "restore") {
    std::string version = installed(lease).version;
    if (!backup_id) throw Error("Missing backup");
    recovery::restore(db, current.roots, *backup_id, version);
  } else if (action == "recover") {
    recovery::recover(db, current.roots);
  } else if (action == "automatic") {
    if (!enabled) throw Error("Missing setting");
    // The whole settings document is replaced, so the current folders are carried over.
    publish_json(db, db / "config", Config{current.roots, *enabled});
  } else {
    throw Error("Unknown backup action");
  }
}

}  // namespace

SaveInfo info(const vzl::commands::AppHandle& app, const std::string& slug, const std::string& platform) {
  // Answered before any save store is looked up.
  if (platform == "android") return SaveInfo{false, {}, false, {}, false};
  const fs::path db = database(app, slug, platform);
  Config current = config(db);
  SaveInfo out{true, std::move(current.roots), current.automatic, snapshot::list(db), false};
  out.recoveryPending = recovery::pending(db);
  return out;
}

void action(const vzl::commands::AppHandle& app, vzl::commands::AppState& state, const std::string& slug,
            const std::string& platform, const std::string& action,
            const std::optional<std::vector<std::string>>& roots, const std::optional<std::string>& backup_id,
            const std::optional<bool> enabled) {
  if (platform == "android") throw Error("Android saves need game-side export support.");
  Lease lease = acquire(app, state, slug, platform, action == "recover");
  // Capturing the arguments by reference works because this call waits in get() until the body has
  // ended.
  core::spawn_blocking([&, lease = std::move(lease)]() mutable {
    Lease held = std::move(lease);  // released as the body ends, on this thread
    run_action(app, held, slug, platform, action, roots, backup_id, enabled);
  }).get();
}

std::vector<GameRef> recovery_pending(const vzl::commands::AppHandle& app) {
  std::vector<GameRef> out;
  for (const install::InstallRecord& r : install::read_index(vzl::commands::index_path(app)))
    if (recovery::pending(database(app, r.slug, r.platform))) out.push_back(GameRef{r.platform, r.slug});
  return out;
}

}  // namespace vzl::saves::commands
