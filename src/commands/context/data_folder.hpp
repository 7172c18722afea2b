#pragma once
// Files of the application data folder (AppHandle::files_dir) that several
// subsystems name.
#include <filesystem>

#include "commands/context/app_handle.hpp"

namespace vzl::commands {

// The install index of the application: the data folder joined with
// "installed.json". Creates nothing; fails like files_dir.
std::filesystem::path index_path(const AppHandle& app);

}  // namespace vzl::commands
