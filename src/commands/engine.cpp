#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

Value install_game(AppHandle&, AppState&, string, string, string) { throw Error("not implemented yet"); }

}  // namespace vzl::commands
