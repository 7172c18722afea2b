/*
 * Implements the account and library commands by passing their arguments to the api, auth and
 * startup modules. Calls that need an account get the token through tok(state) and unwrap the
 * result with take(), while session changes are left to auth, which does its own locking.
 */
#include "api/client.hpp"
#include "auth/session.hpp"
#include "commands/commands.hpp"
#include "commands/context/tok.hpp"
#include "core/error.hpp"
#include "startup/library_session.hpp"

namespace vzl::commands {

// The auth:: prefix matters here and in the other commands of the same name: without it the
// function would call itself.
bool restore_session(AppHandle& app, AppState& state) { return auth::restore_session(app, state); }

std::pair<string, string> pair_begin() {
  auto [code, page] = auth::pair_begin();
  // The bindings name parts of a local pair, so they need explicit moves to avoid copies.
  return {std::move(code), std::move(page)};
}

bool pair_check(AppHandle& app, AppState& state, string code) { return auth::pair_check(app, state, code); }

api::Me get_me(AppState& state) { return api::me(tok(state)).take(); }

vector<api::Game> get_library(AppState& state, string platform) { return api::library(tok(state), platform).take(); }

vector<api::CalendarEntry> get_calendar(AppState& state) { return api::calendar(tok(state)).take(); }

api::LauncherReviews get_reviews(AppState& state, string slug) { return api::reviews(tok(state), slug).take(); }

void submit_review(AppState& state, string slug, string version, double rating, string text, string perspective) {
  // Checked before the token is fetched, so while the offline flag is set nothing is sent and the
  // user gets this text and not a network error.
  if (state.offline.load()) throw Error("Reconnect to submit a review.");
  api::submit_review(tok(state), slug, version, rating, text, perspective).take();
}

void logout(AppHandle& app, AppState& state) { auth::logout(app, state); }

startup::LibrarySession load_library_session(AppHandle& app, AppState& state, string platform) {
  return startup::load_library_session(app, state, platform);
}

}  // namespace vzl::commands
