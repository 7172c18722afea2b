#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

Value saves_recovery_pending(AppHandle&) { throw Error("not implemented yet"); }
Value saves_action(AppHandle&, AppState&, string, string, string, optional<vector<string>>, optional<string>,
                   optional<bool>) {
  throw Error("not implemented yet");
}
Value saves_info(AppHandle&, string, string) { throw Error("not implemented yet"); }

}  // namespace vzl::commands
