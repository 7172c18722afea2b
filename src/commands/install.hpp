#pragma once
// The install command's helpers.
#include <string>

#include "commands/context/app_handle.hpp"
#include "engine/progress.hpp"

namespace vzl::commands {

// The tracker of one install: each report becomes "install-transfer" with the
// game's slug and platform added.
engine::progress::TrackerPtr transfer_tracker(AppHandle& app, const std::string& slug, const std::string& platform);

}  // namespace vzl::commands
