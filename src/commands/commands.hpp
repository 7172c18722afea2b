#pragma once
// The 42 commands of the page, as thin functions over the modules. The
// dispatcher reads the JSON arguments (every parameter after AppHandle& and
// AppState&) and turns the returned value into the reply: a record, a list,
// text, a number or a flag as declared (void answers null; json::Value is an
// answer whose shape is not declared yet). Argument and result types are
// written to ui/src/api/native-schema.json, which the page is checked against.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/records.hpp"
#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "commands/context/platform.hpp"
#include "core/json.hpp"
#include "install/adopt.hpp"
#include "install/index.hpp"
#include "install/launch_targets.hpp"
#include "install/repair.hpp"
#include "saves/commands.hpp"
#include "startup/library_session.hpp"
#include "update/latest.hpp"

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
bool restore_session(AppHandle& app, AppState& state);
std::pair<string, string> pair_begin();
bool pair_check(AppHandle& app, AppState& state, string code);
api::Me get_me(AppState& state);
vector<api::Game> get_library(AppState& state, string platform);
vector<api::CalendarEntry> get_calendar(AppState& state);
api::LauncherReviews get_reviews(AppState& state, string slug);
void submit_review(AppState& state, string slug, string version, double rating, string text, string perspective);
void logout(AppHandle& app, AppState& state);
startup::LibrarySession load_library_session(AppHandle& app, AppState& state, string platform);

// Install engine.
string install_game(AppHandle& app, AppState& state, string slug, string platform, string installDir);

// Installed games and launching.
install::LocateResult locate_existing(AppHandle& app, AppState& state, string slug, string platform, string folder);
void cancel_install(AppState& state, string slug, string platform);
void discard_partial(AppHandle& app, string installDir);
void uninstall_game(AppHandle& app, AppState& state, string slug, string platform);
vector<install::InstallRecord> installed_records(AppHandle& app);
vector<install::InstallRecord> scan_installs(AppHandle& app, string root);
install_repair::VerifyResult verify_game(AppHandle& app, AppState& state, string slug, string platform);
void launch_game(AppHandle& app, AppState& state, string slug, string platform);
vector<install::LaunchTarget> launch_targets(AppHandle& app, string slug, string platform);
void set_launch_exe(AppHandle& app, string slug, string platform, optional<string> exe);
void retag_version(AppHandle& app, string slug, string platform, string version);
void stop_game(AppState& state, string slug, string platform);
vector<string> running_games(AppState& state);

// Sprites.
optional<string> sprite_root_get(AppHandle& app, string slug);
void sprite_root_set(AppHandle& app, string slug, string path);
vector<string> sprite_files(AppHandle& app, string slug);
Value sprite_rpy_sources(AppHandle& app, string slug);
optional<string> sprite_manifest_get(AppHandle& app, string slug);
void sprite_manifest_set(AppHandle& app, string slug, string json);
optional<string> sprite_published_get(AppHandle& app, AppState& state, string slug, string platform);

// Platform word and Android packages.
string os_platform();
void install_apk(AppHandle& app, AppState& state, string slug);
vector<install::InstallRecord> installed_apks(AppHandle& app, vector<ApkQuery> items);
void launch_apk(string package);
void clear_apk_cache(AppHandle& app);

// Launcher self-update.
void perform_apk_self_update(AppHandle& app, string url);
// `version`: the version the user confirmed; another one on offer is refused.
void perform_update(AppHandle& app, AppState& state, string version);
update::UpdateInfo check_update(AppHandle& app);

// Save protection.
vector<saves::commands::GameRef> saves_recovery_pending(AppHandle& app);
void saves_action(AppHandle& app, AppState& state, string slug, string platform, string action,
                  optional<vector<string>> roots, optional<string> backupId, optional<bool> enabled);
saves::commands::SaveInfo saves_info(AppHandle& app, string slug, string platform);

}  // namespace vzl::commands
