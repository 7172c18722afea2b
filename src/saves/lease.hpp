#pragma once
// The per-game lease: while one operation on a game runs (install, launch
// until the game exits, verify, uninstall, locate, a save action), every other
// admission for that game is refused.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "install/index.hpp"

namespace vzl::saves::commands {

using BusySet = std::shared_ptr<vzl::commands::Guarded<std::set<std::string>>>;

// Proof that one operation holds a game key. Move-only; releasing (at
// destruction or through release()) removes the key from the busy set once.
// It carries the game's install record as read while admitting it, so that an
// operation reads the install index once.
class Lease {
 public:
  Lease(std::string key, BusySet busy, std::optional<install::InstallRecord> installed = std::nullopt)
      : key_(std::move(key)), busy_(std::move(busy)), installed_(std::move(installed)) {}
  Lease(Lease&& other) noexcept = default;
  Lease& operator=(Lease&& other) noexcept {
    if (this != &other) {
      release();
      key_ = std::move(other.key_);
      busy_ = std::move(other.busy_);
      installed_ = std::move(other.installed_);
    }
    return *this;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { release(); }

  const std::string& key() const { return key_; }
  // The first install record of the game when the lease was taken; none when
  // the game is not installed or the index could not be located.
  const std::optional<install::InstallRecord>& installed() const { return installed_; }
  void release() noexcept;

 private:
  std::string key_;
  BusySet busy_;
  std::optional<install::InstallRecord> installed_;
};

// Admits one operation on (slug, platform), holding the busy lock throughout:
// refuses a key already held ("Close the game or wait for its current
// operation to finish."), unless `recovery` an unresolvable data folder (its
// text) or an interrupted restore ("An interrupted save restore needs
// recovery. Open Save backups to recover it."), and a recorded game whose
// install folder a running process names (saves::processes::ensure_closed).
// Reads the install index once, through record(), and hands the record on in
// the lease.
Lease acquire(const vzl::commands::AppHandle& app, vzl::commands::AppState& state, const std::string& slug,
              const std::string& platform, bool recovery);

// The first install record of the pair; "Game is not installed." without one.
install::InstallRecord record(const vzl::commands::AppHandle& app, const std::string& slug,
                              const std::string& platform);

// The game's save database folder (created by nobody here).
std::filesystem::path database(const vzl::commands::AppHandle& app, const std::string& slug,
                               const std::string& platform);

}  // namespace vzl::saves::commands
