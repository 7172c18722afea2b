#include "commands/commands.hpp"
#include "core/error.hpp"
#include "install/launch_game.hpp"
#include "install/launch_targets.hpp"

namespace vzl::commands {

Value launch_game(AppHandle& app, AppState& state, string slug, string platform) {
  install::launch_game(app, state, slug, platform);
  return Value();
}

Value launch_targets(AppHandle& app, string slug, string platform) {
  return json::to_value(install::launch_targets(app, slug, platform));
}

Value set_launch_exe(AppHandle& app, string slug, string platform, optional<string> exe) {
  install::set_launch_exe(app, slug, platform, exe);
  return Value();
}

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
