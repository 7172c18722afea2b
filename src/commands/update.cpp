/*
 * Forwards the two update commands to the update module, adding no checks of its own.
 */
#include "update/update.hpp"

#include "commands/commands.hpp"

namespace vzl::commands {

void perform_update(AppHandle& app, AppState& state, string version) { update::perform_update(app, state, version); }
update::UpdateInfo check_update(AppHandle& app) { return update::check_update(app); }

}  // namespace vzl::commands
