#pragma once
// The session token in the user's Secret Service keyring: one entry, service
// "vzl-launcher", account "token". There is no fallback store.
#include <optional>
#include <string>

namespace vzl::auth {

// Writes the token; fails with the keyring's error text.
void store_token(const std::string& token);
// The stored token, or none; every failure reads as none.
std::optional<std::string> load_token();
// Starts reading the stored token on a worker thread, for the next
// load_token to answer at once (the window asks as its page starts, and the
// keyring's first answer takes a while). A store or clear in between drops
// that read.
void load_token_early();
// Deletes the entry; a failed deletion, a missing entry included, counts as done.
void clear_token();

}  // namespace vzl::auth
