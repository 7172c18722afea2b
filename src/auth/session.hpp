#pragma once
// The session commands: pairing, restoring the stored token, signing out.
#include <string>
#include <utility>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"

namespace vzl::auth {

// Starts a pairing: (code, pairing page address). Changes nothing.
std::pair<std::string, std::string> pair_begin();

// Polls the code; once the service hands out a token: stores it in the
// keyring, clears the library cache, bumps the generation and makes it the
// session token, all under the token lock. Answers whether it is paired.
bool pair_check(const commands::AppHandle& app, commands::AppState& state, const std::string& code);

// Takes the stored token as the session token; false when there is none.
bool restore_session(const commands::AppHandle& app, commands::AppState& state);

// Under the token lock: deletes the stored token, bumps the generation,
// forgets the token and removes the library cache.
void logout(const commands::AppHandle& app, commands::AppState& state);

}  // namespace vzl::auth
