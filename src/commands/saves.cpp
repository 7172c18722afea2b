/*
 * Passes the saves commands on to saves::commands; saves_info alone hands its call to
 * core::spawn_blocking and waits for the result.
 */
#include "commands/commands.hpp"
#include "core/pool.hpp"
#include "saves/commands.hpp"

namespace vzl::commands {

vector<saves::commands::GameRef> saves_recovery_pending(AppHandle& app) {
  return saves::commands::recovery_pending(app);
}

void saves_action(AppHandle& app, AppState& state, string slug, string platform, string action,
                  optional<vector<string>> roots, optional<string> backupId, optional<bool> enabled) {
  saves::commands::action(app, state, slug, platform, action, roots, backupId, enabled);
}

saves::commands::SaveInfo saves_info(AppHandle& app, string slug, string platform) {
  // The lambda captures by reference, which relies on get() keeping these parameters alive until
  // the task ends.
  return core::spawn_blocking([&] { return saves::commands::info(app, slug, platform); }).get();
}

}  // namespace vzl::commands
