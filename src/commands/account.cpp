#include "api/client.hpp"
#include "auth/session.hpp"
#include "commands/commands.hpp"
#include "commands/context/tok.hpp"
#include "core/error.hpp"
#include "startup/library_session.hpp"

namespace vzl::commands {

Value restore_session(AppHandle& app, AppState& state) { return auth::restore_session(app, state); }

Value pair_begin() {
  auto [code, page] = auth::pair_begin();
  return Value(json::Array{Value(std::move(code)), Value(std::move(page))});
}

Value pair_check(AppHandle& app, AppState& state, string code) { return auth::pair_check(app, state, code); }

Value get_me(AppState& state) { return json::to_value(api::me(tok(state)).take()); }

Value get_library(AppState& state, string platform) {
  return json::to_value(api::library(tok(state), platform).take());
}

Value get_calendar(AppState& state) { return json::to_value(api::calendar(tok(state)).take()); }

Value get_reviews(AppState& state, string slug) { return json::to_value(api::reviews(tok(state), slug).take()); }

Value submit_review(AppState& state, string slug, string version, double rating, string text, string perspective) {
  if (state.offline.load()) throw Error("Reconnect to submit a review.");
  api::submit_review(tok(state), slug, version, rating, text, perspective).take();
  return Value();
}

Value logout(AppHandle& app, AppState& state) {
  auth::logout(app, state);
  return Value();
}

Value load_library_session(AppHandle& app, AppState& state, string platform) {
  return json::to_value(startup::load_library_session(app, state, platform));
}

}  // namespace vzl::commands
