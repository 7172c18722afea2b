#include "commands/commands.hpp"
#include "core/error.hpp"
#include "sprites/published.hpp"
#include "sprites/sprite_store.hpp"

namespace vzl::commands {

// The developer sprite tools are not part of this build.
Value sprite_root_get(AppHandle&, string) { throw Error("Not available."); }
Value sprite_root_set(AppHandle&, string, string) { throw Error("Not available."); }
Value sprite_files(AppHandle&, string) { throw Error("Not available."); }
Value sprite_rpy_sources(AppHandle&, string) { throw Error("Not available."); }
Value sprite_manifest_set(AppHandle&, string, string) { throw Error("Not available."); }

Value sprite_manifest_get(AppHandle& app, string slug) {
  auto text = sprite_store::read_manifest(files_dir(app), slug);
  return text ? Value(std::move(*text)) : Value();
}

Value sprite_published_get(AppHandle& app, AppState& state, string slug, string platform) {
  auto text = sprites::published_get(app, state, slug, platform);
  return text ? Value(std::move(*text)) : Value();
}

}  // namespace vzl::commands
