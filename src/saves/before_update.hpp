#pragma once
// The automatic save snapshot that an install takes before it updates a game.
#include <optional>

#include "commands/context/app_handle.hpp"
#include "engine/progress.hpp"
#include "install/index.hpp"

namespace vzl::saves::commands {

// Snapshots the game's save folders when the game is installed (`installed`:
// the record the install's lease holds), automatic snapshots are on and save
// folders are set, reporting the phase "backing-up" through the install's
// tracker. Fails with "Save backup failed; update was not started: " and the
// cause. Runs on the blocking pool under the install's lease.
void before_update(const vzl::commands::AppHandle& app, const std::optional<install::InstallRecord>& installed,
                   engine::progress::Tracker& tracker);

}  // namespace vzl::saves::commands
