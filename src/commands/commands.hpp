#pragma once
// The 42 commands of the page, as thin functions over the modules. The
// dispatcher reads the JSON arguments (every parameter after AppHandle& and
// AppState&) and turns the returned value into the reply.
#include <optional>
#include <string>
#include <vector>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "commands/context/platform.hpp"
#include "core/json.hpp"

namespace vzl::commands {

using json::Value;
using std::optional;
using std::string;
using std::vector;

// One item of the argument of `installed_apks`; only read.
struct ApkQuery {
  std::string slug;
  std::string package;
  std::string version;
  std::string currentVersionName;
  VZL_JSON_FIELDS(ApkQuery, required("slug", &ApkQuery::slug), required("package", &ApkQuery::package),
                  required("version", &ApkQuery::version),
                  required("currentVersionName", &ApkQuery::currentVersionName))
};

// Account and library session.
Value restore_session(AppHandle& app, AppState& state);
Value pair_begin();
Value pair_check(AppHandle& app, AppState& state, string code);
Value get_me(AppState& state);
Value get_library(AppState& state, string platform);
Value get_calendar(AppState& state);
Value get_reviews(AppState& state, string slug);
Value submit_review(AppState& state, string slug, string version, double rating, string text, string perspective);
Value logout(AppHandle& app, AppState& state);
Value load_library_session(AppHandle& app, AppState& state, string platform);

// Install engine.
Value install_game(AppHandle& app, AppState& state, string slug, string platform, string installDir);

// Installed games and launching.
Value locate_existing(AppHandle& app, AppState& state, string slug, string platform, string folder);
Value cancel_install(AppState& state, string slug, string platform);
Value discard_partial(AppHandle& app, string installDir);
Value uninstall_game(AppHandle& app, AppState& state, string slug, string platform);
Value installed_records(AppHandle& app);
Value scan_installs(AppHandle& app, string root);
Value verify_game(AppHandle& app, AppState& state, string slug, string platform);
Value launch_game(AppHandle& app, AppState& state, string slug, string platform);
Value launch_targets(AppHandle& app, string slug, string platform);
Value set_launch_exe(AppHandle& app, string slug, string platform, optional<string> exe);
Value retag_version(AppHandle& app, string slug, string platform, string version);
Value stop_game(AppState& state, string slug, string platform);
Value running_games(AppState& state);

// Sprites.
Value sprite_root_get(AppHandle& app, string slug);
Value sprite_root_set(AppHandle& app, string slug, string path);
Value sprite_files(AppHandle& app, string slug);
Value sprite_rpy_sources(AppHandle& app, string slug);
Value sprite_manifest_get(AppHandle& app, string slug);
Value sprite_manifest_set(AppHandle& app, string slug, string json);
Value sprite_published_get(AppHandle& app, AppState& state, string slug, string platform);

// Platform word and Android packages.
Value os_platform();
Value install_apk(AppHandle& app, AppState& state, string slug);
Value installed_apks(AppHandle& app, vector<ApkQuery> items);
Value launch_apk(string package);
Value clear_apk_cache(AppHandle& app);

// Launcher self-update.
Value perform_apk_self_update(AppHandle& app, string url);
Value perform_update(AppHandle& app, AppState& state);
Value check_update(AppHandle& app);

// Save protection.
Value saves_recovery_pending(AppHandle& app);
Value saves_action(AppHandle& app, AppState& state, string slug, string platform, string action,
                   optional<vector<string>> roots, optional<string> backupId, optional<bool> enabled);
Value saves_info(AppHandle& app, string slug, string platform);

}  // namespace vzl::commands
