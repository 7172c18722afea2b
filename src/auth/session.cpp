/*
 * Moves the sign-in state between the keyring, the shared AppState and the caches on disk. Pairing
 * and signing out change all of these under the token lock, so a reader taking that lock does not
 * see a half-changed account. Restoring only copies the stored token into memory.
 */
#include "auth/session.hpp"

#include "auth/pairing.hpp"
#include "auth/token_store.hpp"
#include "core/names.hpp"
#include "library_cache/library_cache.hpp"
#include "sprites/sprite_store.hpp"

namespace fs = std::filesystem;

namespace vzl::auth {

std::pair<std::string, std::string> pair_begin() { return pair_start().take(); }

bool pair_check(const commands::AppHandle& app, commands::AppState& state, const std::string& code) {
  // Polled before the lock is taken, so a slow network does not hold up others who need the token.
  PollOutcome outcome = pair_poll(code).take();
  if (!outcome.paired) return false;
  std::lock_guard lock(state.token.mutex);
  fs::path data = commands::files_dir(app);
  // Throws when the keyring refuses the token; coming first, it leaves the caches, generation and
  // session token as they were.
  store_token(outcome.token);
  // These caches belong to the previous account and must be gone before the new token comes into
  // use.
  library_cache::clear(data / core::kLibraryCacheFolder);
  sprite_store::clear_all_published(data);
  // Lets work that noted the earlier number find out that the account has changed since.
  state.generation.fetch_add(1);
  state.token.value = std::move(outcome.token);
  return true;
}

bool restore_session(const commands::AppHandle& app, commands::AppState& state) {
  try {
    // Called for its exception alone: without a data directory no session is restored.
    commands::files_dir(app);
  } catch (const std::exception&) {
    return false;
  }
  // Read before locking, as the keyring can take a while to answer.
  std::optional<std::string> stored = load_token();
  if (!stored) return false;
  std::lock_guard lock(state.token.mutex);
  state.token.value = std::move(stored);
  return true;
}

void logout(const commands::AppHandle& app, commands::AppState& state) {
  std::lock_guard lock(state.token.mutex);
  // Resolved before anything is deleted, so a failure here leaves the user signed in.
  fs::path data = commands::files_dir(app);
  clear_token();
  state.generation.fetch_add(1);
  state.token.value.reset();
  library_cache::clear(data / core::kLibraryCacheFolder);
  sprite_store::clear_all_published(data);
}

}  // namespace vzl::auth
