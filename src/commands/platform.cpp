#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

Value os_platform() { return Value(platform_word); }

Value install_apk(AppHandle&, AppState&, string) { throw Error("install_apk is Android-only"); }

Value installed_apks(AppHandle&, vector<ApkQuery>) { return Value::array(); }

Value launch_apk(string) { throw Error("launch_apk is Android-only"); }

Value clear_apk_cache(AppHandle&) { return Value(); }

Value perform_apk_self_update(AppHandle&, string) { throw Error("perform_apk_self_update is Android-only"); }

}  // namespace vzl::commands
