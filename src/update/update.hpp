#pragma once
// The launcher's self-update: the check against the service's update document
// and the signed download, install and restart.
#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "core/json.hpp"
#include "update/latest.hpp"

namespace vzl::update {

// Longest the update document request may take, and its largest body.
inline constexpr long kDocumentSeconds = 30;
inline constexpr std::uint64_t kMaxDocument = std::uint64_t{1} << 20;
// The largest update package, whatever the document declares (a launcher
// package is a few tens of MiB).
inline constexpr std::uint64_t kMaxPackage = std::uint64_t{512} << 20;

// The update document: one GET of the service root followed by
// "/launcher/latest". Fails with the request's text, or when the status is
// outside 200-299 or 204.
std::string fetch_document();

// Whether a newer launcher is offered, and how this copy is updated. Fails
// with the request's or the reader's text; a readable document offering
// nothing newer is the answer without an update.
UpdateInfo check_update(commands::AppHandle& app);

// Installs the offered newer version into the layout the running program
// stands in and asks the application to restart: fetch the document, download
// the package of this build's target into a private folder (stopping past the
// size the document declares, or kMaxPackage), verify its minisign signature
// against the build's update key (its trusted comment must name the offered
// version), unpack it beside the running version, switch `current` to it.
// Answers null when nothing newer is offered; refuses an offer of another
// version than `confirmed`, the one the user agreed to. Refused while another
// update of this process or of the same layout runs, while any game holds a
// lease, in a copy outside the layout and without an update key.
json::Value perform_update(commands::AppHandle& app, commands::AppState& state, const std::string& confirmed);

// Base64 of the minisign public-key file updates must verify against: the
// build's VZL_UPDATE_PUBKEY, or in test builds the key set below.
std::string update_key();
#ifdef VZL_TEST_BUILD
// Test builds only: the update key for the whole process (empty: the build's).
void set_test_key(std::string key);
#endif

// Removes old versions and leftovers of the layout the running program stands
// in; nothing outside the layout. Failures are ignored.
void prune_installed(commands::AppHandle& app);

}  // namespace vzl::update
