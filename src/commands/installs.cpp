/*
 * Exposes the commands that find, check, retag and remove installs. Apart from cancel_install,
 * each hands its arguments to the install code and returns its answer, so the rules for those
 * actions live there.
 */
#include "commands/commands.hpp"
#include "install/adopt.hpp"
#include "install/repair.hpp"

namespace vzl::commands {

install::LocateResult locate_existing(AppHandle& app, AppState& state, string slug, string platform, string folder) {
  return install::locate_existing(app, state, slug, platform, folder);
}

// Works through the same map and key under which install_game registers its flag, so both must
// build the key with game_key. It only signals: the running install notices the flag and reports
// its own end.
void cancel_install(AppState& state, string slug, string platform) {
  raise_flag(state.installs, game_key(slug, platform));
}

void discard_partial(AppHandle& app, string installDir) { install_repair::discard_partial(app, installDir); }

void uninstall_game(AppHandle& app, AppState& state, string slug, string platform) {
  install_repair::uninstall_game(app, state, slug, platform);
}

vector<install::InstallRecord> installed_records(AppHandle& app) { return install::installed_records(app); }

vector<install::InstallRecord> scan_installs(AppHandle& app, string root) { return install::scan_installs(app, root); }

install_repair::VerifyResult verify_game(AppHandle& app, AppState& state, string slug, string platform) {
  return install_repair::verify_game(app, state, slug, platform);
}

void retag_version(AppHandle& app, string slug, string platform, string version) {
  install_repair::retag_version(app, slug, platform, version);
}

}  // namespace vzl::commands
