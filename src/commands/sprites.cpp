/*
 * Answers the sprite commands: the developer tools throw at once without looking at their
 * arguments, while the two read commands pass the slug on to the sprite modules.
 */
#include "commands/commands.hpp"
#include "core/error.hpp"
#include "sprites/published.hpp"
#include "sprites/sprite_store.hpp"

namespace vzl::commands {

// The developer sprite tools are not part of this build.
optional<string> sprite_root_get(AppHandle&, string) { throw Error("Not available."); }
void sprite_root_set(AppHandle&, string, string) { throw Error("Not available."); }
vector<string> sprite_files(AppHandle&, string) { throw Error("Not available."); }
Value sprite_rpy_sources(AppHandle&, string) { throw Error("Not available."); }
void sprite_manifest_set(AppHandle&, string, string) { throw Error("Not available."); }

// Looks below the folder files_dir gives for this app; unlike sprite_published_get it needs
// neither the shared state nor a platform.
optional<string> sprite_manifest_get(AppHandle& app, string slug) {
  return sprite_store::read_manifest(files_dir(app), slug);
}

optional<string> sprite_published_get(AppHandle& app, AppState& state, string slug, string platform) {
  return sprites::published_get(app, state, slug, platform);
}

}  // namespace vzl::commands
