#include "commands/commands.hpp"
#include "core/pool.hpp"
#include "saves/commands.hpp"

namespace vzl::commands {

Value saves_recovery_pending(AppHandle& app) { return json::to_value(saves::commands::recovery_pending(app)); }

Value saves_action(AppHandle& app, AppState& state, string slug, string platform, string action,
                   optional<vector<string>> roots, optional<string> backupId, optional<bool> enabled) {
  saves::commands::action(app, state, slug, platform, action, roots, backupId, enabled);
  return Value();
}

Value saves_info(AppHandle& app, string slug, string platform) {
  return json::to_value(core::spawn_blocking([&] { return saves::commands::info(app, slug, platform); }).get());
}

}  // namespace vzl::commands
