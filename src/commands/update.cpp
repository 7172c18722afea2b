#include "update/update.hpp"

#include "commands/commands.hpp"

namespace vzl::commands {

Value perform_update(AppHandle& app, AppState& state) { return update::perform_update(app, state); }
Value check_update(AppHandle& app) { return json::to_value(update::check_update(app)); }

}  // namespace vzl::commands
