/*
 * Exposes starting, stopping and listing games. Launching is left to the install code, while
 * stop_game and running_games work on the shared map state.running, keyed by game_key.
 */
#include "commands/commands.hpp"
#include "core/error.hpp"
#include "install/launch_game.hpp"
#include "install/launch_targets.hpp"

namespace vzl::commands {

void launch_game(AppHandle& app, AppState& state, string slug, string platform) {
  install::launch_game(app, state, slug, platform);
}

vector<install::LaunchTarget> launch_targets(AppHandle& app, string slug, string platform) {
  return install::launch_targets(app, slug, platform);
}

void set_launch_exe(AppHandle& app, string slug, string platform, optional<string> exe) {
  install::set_launch_exe(app, slug, platform, exe);
}

void stop_game(AppState& state, string slug, string platform) { raise_flag(state.running, game_key(slug, platform)); }

// Copies the keys while holding the lock, so the answer is a snapshot that may be outdated by the
// time the page reads it.
vector<string> running_games(AppState& state) {
  std::lock_guard lock(state.running.mutex);
  vector<string> keys;
  for (const auto& entry : state.running.value) keys.push_back(entry.first);
  return keys;
}

}  // namespace vzl::commands
