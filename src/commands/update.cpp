#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

void perform_update(AppHandle&) { throw Error("not implemented yet"); }
Value check_update(AppHandle&) { throw Error("not implemented yet"); }

}  // namespace vzl::commands
