#include <filesystem>

#include "commands/commands.hpp"
#include "commands/context/data_folder.hpp"
#include "commands/context/tok.hpp"
#include "commands/install.hpp"
#include "core/error.hpp"
#include "engine/engine.hpp"
#include "install/index.hpp"
#include "paths/paths.hpp"
#include "saves/before_update.hpp"
#include "saves/lease.hpp"

namespace vzl::commands {

engine::progress::TrackerPtr transfer_tracker(AppHandle& app, const std::string& slug, const std::string& platform) {
  return std::make_shared<engine::progress::Tracker>([&app, slug, platform](engine::progress::Transfer t) {
    json::Value payload = json::Value::object();
    payload.set("attemptId", std::move(t.attemptId));
    payload.set("phase", std::move(t.phase));
    payload.set("transferred", t.transferred);
    payload.set("transferTotal", t.transferTotal ? json::Value(*t.transferTotal) : json::Value());
    payload.set("slug", slug);
    payload.set("platform", platform);
    app.emit("install-transfer", payload);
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

Value install_game(AppHandle& app, AppState& state, string slug, string platform, string installDir) {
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
    core::spawn_blocking([&] { saves::commands::before_update(app, slug, platform, *tracker); }).get();
  } catch (const std::exception& e) {
    error = e.what();
  }
  tracker->phase("preparing");

  std::string version;
  if (!error && cancel->load()) error = "cancelled";
  if (!error) {
    engine::ProgressFn progress = [&app, slug, platform](const std::string& label, std::uint64_t done,
                                                         std::uint64_t total) {
      engine::progress::emit_progress(app, engine::progress::ProgressEvent{slug, platform, done, total, label});
    };
    try {
      version = engine::install_game(token, slug, platform, installDir, cancel, tracker, progress);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  registration.release();

  if (!error) {
    try {
      install::upsert_index_p(index_path(app), slug, installDir, version, platform);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  tracker.reset();
  lease.release();
  if (error) throw Error(*error);
  return Value(version);
}

}  // namespace vzl::commands
