#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

Value locate_existing(AppHandle&, AppState&, string, string, string) { throw Error("not implemented yet"); }
Value cancel_install(AppState& state, string slug, string platform) {
  raise_flag(state.installs, game_key(slug, platform));
  return Value();
}
Value discard_partial(string) { throw Error("not implemented yet"); }
Value uninstall_game(AppHandle&, AppState&, string, string) { throw Error("not implemented yet"); }
Value installed_records(AppHandle&) { throw Error("not implemented yet"); }
Value scan_installs(AppHandle&, string) { throw Error("not implemented yet"); }
Value verify_game(AppHandle&, AppState&, string, string) { throw Error("not implemented yet"); }
Value retag_version(AppHandle&, string, string, string) { throw Error("not implemented yet"); }

}  // namespace vzl::commands
