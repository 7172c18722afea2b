/*
 * Copies the session token out under its lock, or throws when none is held.
 */
#include "commands/context/tok.hpp"

#include "core/error.hpp"

namespace vzl::commands {

std::string tok(AppState& state) {
  std::lock_guard lock(state.token.mutex);
  if (!state.token.value) throw Error("not logged in");
  return *state.token.value;
}

}  // namespace vzl::commands
