/*
 * Answers the platform word and stands in for the Android commands on this build: actions throw,
 * while listing finds nothing and clearing the cache does nothing, so both succeed.
 */
#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

string os_platform() { return string(platform_word); }

void install_apk(AppHandle&, AppState&, string) { throw Error("install_apk is Android-only"); }

vector<install::InstallRecord> installed_apks(AppHandle&, vector<ApkQuery>) { return {}; }

void launch_apk(string) { throw Error("launch_apk is Android-only"); }

void clear_apk_cache(AppHandle&) {}

void perform_apk_self_update(AppHandle&, string) { throw Error("perform_apk_self_update is Android-only"); }

}  // namespace vzl::commands
