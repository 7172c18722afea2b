#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

// The developer sprite tools are not part of this build.
Value sprite_root_get(AppHandle&, string) { throw Error("Not available."); }
Value sprite_root_set(AppHandle&, string, string) { throw Error("Not available."); }
Value sprite_files(AppHandle&, string) { throw Error("Not available."); }
Value sprite_rpy_sources(AppHandle&, string) { throw Error("Not available."); }
Value sprite_manifest_set(AppHandle&, string, string) { throw Error("Not available."); }

Value sprite_manifest_get(AppHandle&, string) { throw Error("not implemented yet"); }
Value sprite_published_get(AppHandle&, AppState&, string, string) { throw Error("not implemented yet"); }

}  // namespace vzl::commands
