#include "commands/commands.hpp"
#include "install/adopt.hpp"
#include "install/repair.hpp"

namespace vzl::commands {

Value locate_existing(AppHandle& app, AppState& state, string slug, string platform, string folder) {
  return json::to_value(install::locate_existing(app, state, slug, platform, folder));
}

Value cancel_install(AppState& state, string slug, string platform) {
  raise_flag(state.installs, game_key(slug, platform));
  return Value();
}

Value discard_partial(AppHandle& app, string installDir) {
  install_repair::discard_partial(app, installDir);
  return Value();
}

Value uninstall_game(AppHandle& app, AppState& state, string slug, string platform) {
  install_repair::uninstall_game(app, state, slug, platform);
  return Value();
}

Value installed_records(AppHandle& app) { return json::to_value(install::installed_records(app)); }

Value scan_installs(AppHandle& app, string root) { return json::to_value(install::scan_installs(app, root)); }

Value verify_game(AppHandle& app, AppState& state, string slug, string platform) {
  return json::to_value(install_repair::verify_game(app, state, slug, platform));
}

Value retag_version(AppHandle& app, string slug, string platform, string version) {
  install_repair::retag_version(app, slug, platform, version);
  return Value();
}

}  // namespace vzl::commands
