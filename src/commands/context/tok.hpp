#pragma once
#include <string>

#include "commands/context/app_state.hpp"

namespace vzl::commands {

// A copy of the in-memory session token, or the error "not logged in". Holds
// the token lock for the copy only; never touches the keyring or the network.
std::string tok(AppState& state);

}  // namespace vzl::commands
