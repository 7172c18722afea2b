#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

Value launch_game(AppHandle&, AppState&, string, string) { throw Error("not implemented yet"); }
Value launch_targets(AppHandle&, string, string) { throw Error("not implemented yet"); }
Value set_launch_exe(AppHandle&, string, string, optional<string>) { throw Error("not implemented yet"); }
Value stop_game(AppState& state, string slug, string platform) {
  raise_flag(state.running, game_key(slug, platform));
  return Value();
}

Value running_games(AppState& state) {
  std::lock_guard lock(state.running.mutex);
  Value keys = Value::array();
  for (const auto& entry : state.running.value) keys.push_back(entry.first);
  return keys;
}

}  // namespace vzl::commands
