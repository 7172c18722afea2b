#pragma once
// The save commands' bodies and the automatic snapshot before an update.
#include <optional>
#include <string>
#include <vector>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "commands/context/events.hpp"
#include "core/json.hpp"
#include "saves/snapshot.hpp"

namespace vzl::saves::commands {

// The answer of saves_info.
struct SaveInfo {
  bool supported = true;
  std::vector<std::string> roots;
  bool automatic = true;
  std::vector<snapshot::Backup> backups;
  bool recoveryPending = false;
  VZL_JSON_FIELDS(SaveInfo, required("supported", &SaveInfo::supported), required("roots", &SaveInfo::roots),
                  required("automatic", &SaveInfo::automatic), required("backups", &SaveInfo::backups),
                  required("recoveryPending", &SaveInfo::recoveryPending))
};

// One game: an element of saves_recovery_pending's answer (the event record).
using GameRef = vzl::commands::GameRef;

// Settings, snapshots (newest first) and whether a restore waits; no lease.
SaveInfo info(const vzl::commands::AppHandle& app, const std::string& slug, const std::string& platform);

// Carries out one save action ("roots", "backup", "delete", "restore",
// "recover", "automatic") under the game's lease, on the blocking pool.
void action(const vzl::commands::AppHandle& app, vzl::commands::AppState& state, const std::string& slug,
            const std::string& platform, const std::string& action,
            const std::optional<std::vector<std::string>>& roots, const std::optional<std::string>& backup_id,
            const std::optional<bool> enabled);

// The installed games whose save store holds an interrupted restore, in index order.
std::vector<GameRef> recovery_pending(const vzl::commands::AppHandle& app);

}  // namespace vzl::saves::commands
