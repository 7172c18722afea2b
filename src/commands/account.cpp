#include "commands/commands.hpp"
#include "core/error.hpp"

namespace vzl::commands {

Value restore_session(AppHandle&, AppState&) { throw Error("not implemented yet"); }
Value pair_begin() { throw Error("not implemented yet"); }
Value pair_check(AppHandle&, AppState&, string) { throw Error("not implemented yet"); }
Value get_me(AppState&) { throw Error("not implemented yet"); }
Value get_library(AppState&, string) { throw Error("not implemented yet"); }
Value get_calendar(AppState&) { throw Error("not implemented yet"); }
Value get_reviews(AppState&, string) { throw Error("not implemented yet"); }
Value submit_review(AppState&, string, string, double, string, string) { throw Error("not implemented yet"); }
Value logout(AppHandle&, AppState&) { throw Error("not implemented yet"); }
Value load_library_session(AppHandle&, AppState&, string) { throw Error("not implemented yet"); }

}  // namespace vzl::commands
