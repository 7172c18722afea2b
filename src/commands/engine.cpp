/*
 * Installs or updates a game: it checks the request, takes the game's lease, handles its saves,
 * runs the engine and records the result in the install index. Once the lease is held, failures of
 * these steps are kept in error rather than thrown, so that the closing steps run in a fixed order
 * before the one throw at the end.
 */
#include <filesystem>

#include "commands/commands.hpp"
#include "commands/context/data_folder.hpp"
#include "commands/context/events.hpp"
#include "commands/context/tok.hpp"
#include "commands/install.hpp"
#include "core/error.hpp"
#include "engine/engine.hpp"
#include "install/created_folders.hpp"
#include "install/index.hpp"
#include "paths/paths.hpp"
#include "saves/before_update.hpp"
#include "saves/lease.hpp"

namespace vzl::commands {

engine::progress::TrackerPtr transfer_tracker(AppHandle& app, const std::string& slug, const std::string& platform) {
  // The callback keeps a reference to app, which must outlive the tracker, but its own copies of
  // slug and platform.
  return std::make_shared<engine::progress::Tracker>([&app, slug, platform](engine::progress::Transfer t) {
    // The fields are filled by position: platform comes before slug here, the reverse of
    // ProgressEvent, and swapped strings would still compile.
    emit(app, install_transfer,
         TransferEvent{std::move(t.attemptId), std::move(t.phase), platform, slug, t.transferTotal, t.transferred});
  });
}

namespace {

// Keeps the install's cancel flag registered under its game key while it runs.
class CancelRegistration {
 public:
  CancelRegistration(AppState& state, std::string key, core::CancelFlag flag) : state_(state), key_(std::move(key)) {
    std::lock_guard lock(state_.installs.mutex);
    state_.installs.value[key_] = std::move(flag);
  }
  ~CancelRegistration() { release(); }
  void release() {
    // Makes the destructor harmless after an early release: erasing by key a second time could
    // remove the flag of a later install of the same game.
    if (released_) return;
    released_ = true;
    std::lock_guard lock(state_.installs.mutex);
    state_.installs.value.erase(key_);
  }

 private:
  AppState& state_;
  std::string key_;
  bool released_ = false;
};

}  // namespace

string install_game(AppHandle& app, AppState& state, string slug, string platform, string installDir) {
  if (state.offline.load()) throw Error("Reconnect to download or update games.");
  const std::string token = tok(state);
  const std::filesystem::path folder = paths::from_text(installDir);
  if (!folder.is_absolute()) throw Error("The install folder must be an absolute path: " + installDir);
  // "x/pc/.." names another folder than the one the record will name.
  for (const auto& part : folder)
    if (part == "." || part == "..") throw Error("The install folder must not contain \".\" or \"..\": " + installDir);
  auto lease = saves::commands::acquire(app, state, slug, platform, false);

  auto cancel = core::make_flag();
  CancelRegistration registration(state, game_key(slug, platform), cancel);
  auto tracker = transfer_tracker(app, slug, platform);

  std::optional<std::string> error;
  try {
    // The captures by reference hold because get() waits for the task; it also brings the task's
    // exception back to this thread.
    core::spawn_blocking([&] { saves::commands::before_update(app, lease.installed(), *tracker); }).get();
  } catch (const std::exception& e) {
    error = e.what();
  }
  tracker->phase("preparing");

  std::string version;
  // Catches a cancel raised while the saves were handled, without replacing an earlier error.
  if (!error && cancel->load()) error = "cancelled";
  if (!error) {
    engine::ProgressFn progress = [&app, slug, platform](const std::string& label, std::uint64_t done,
                                                         std::uint64_t total) {
      emit(app, install_progress, ProgressEvent{slug, platform, done, total, label});
    };
    // The folders the install makes are recorded, so that an uninstall or
    // a discarded first install removes them again once they are empty.
    const auto made = install::missing_top(folder);
    try {
      version = engine::install_game(token, slug, platform, installDir, cancel, tracker, progress);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Done after a failed install too, since it may have left folders behind.
    if (made) {
      try {
        install::record_created(files_dir(app), *made);
      } catch (const std::exception&) {
        // No data folder: nothing can be recorded, and the folders stay.
      }
    }
  }
  // From here on cancel_install no longer finds this install's flag, so a finished install goes on
  // to be indexed.
  registration.release();

  if (!error) {
    try {
      // Reached only after the engine succeeded; a failure to write the index still fails the
      // command.
      install::upsert_index_p(index_path(app), slug, installDir, version, platform);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  tracker.reset();
  lease.release();
  if (error) throw Error(*error);
  return version;
}

}  // namespace vzl::commands
