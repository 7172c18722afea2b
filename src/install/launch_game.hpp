#pragma once
// Launched games: starting them, one waiter thread per game that polls it,
// kills it on request and reports its end.
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"

namespace vzl::install {

// A started child process.
struct Child {
  pid_t pid = -1;
};

// The program started for launch target `exe` of `folder`: the sibling "X.sh"
// of "X.exe" (also of "X-32.exe") when it is a regular file, else the target
// itself, which must be a regular file. Both are joined with
// paths::safe_join, so they stay inside the install folder.
std::filesystem::path game_program(const std::filesystem::path& folder, const std::string& exe);

// Starts the program of `exe` with no arguments, in the folder that holds it,
// with the launcher's environment and standard streams and no other open
// descriptor. Fails with the operating system's error.
Child spawn_game(const std::filesystem::path& folder, const std::string& exe);

// Takes the game's lease, starts its launcher (the record's launchExe when it
// is still a target, else the first target) and hands lease and process to a
// waiter thread, which polls every 400 ms, kills the game once its stop flag
// is set, then removes it from `running`, sends "game-exited" {platform, slug}
// and releases the lease.
void launch_game(commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                 const std::string& platform);

}  // namespace vzl::install
