#pragma once
#include <filesystem>

namespace vzl::saves::processes {

// Succeeds when no process's command line holds the canonical path of
// `install_path` (or when the folder's metadata cannot be read). Refuses with
// "Close all running copies of this game first."; fails with "Could not check
// whether the game is running." when "/bin/ps -axo command=" fails, and with
// the system's error when the path cannot be canonicalised or ps cannot start.
void ensure_closed(const std::filesystem::path& install_path);

}  // namespace vzl::saves::processes
