#pragma once
// Which files of an install can start the game: ".exe" files of the install's
// file list (its local file state, else its marker's files), the primary
// launcher and its siblings in the same folder, "-32" marking 32-bit builds.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/context/app_handle.hpp"
#include "core/json.hpp"
#include "engine/manifest.hpp"
#include "install/index.hpp"

namespace vzl::install {

struct LaunchTarget {
  std::string exe;    // relative path, as the file list holds it
  std::string arch;   // "x64", or "x86" for a 32-bit launcher
  std::string label;  // "64-bit" or "32-bit"
  VZL_JSON_FIELDS(LaunchTarget, required("exe", &LaunchTarget::exe), required("arch", &LaunchTarget::arch),
                  required("label", &LaunchTarget::label))
  friend bool operator==(const LaunchTarget&, const LaunchTarget&) = default;
};

// Whether a relative path names a possible launcher: lower-cased, it ends in
// ".exe", holds no "python", and does not start with "lib/" or hold "/lib/".
bool is_launcher(std::string_view path);

// The primary launcher (least depth, first listed) and its siblings in its
// folder whose lower-cased stem equals its own or that followed by "-32";
// 64-bit targets first, each group in list order. Empty without a launcher.
std::vector<LaunchTarget> list_launch_targets(const std::vector<std::string>& paths);

// The exe of the first target, if any.
std::optional<std::string> pick_launch_target(const std::vector<std::string>& paths);

// The preferred launcher when it is one of the targets, else the first target.
std::optional<std::string> resolve_launch_exe(const std::vector<LaunchTarget>& targets,
                                              const std::optional<std::string>& preferred);

// The paths of a file list, in order.
std::vector<std::string> file_paths(const std::vector<engine::manifest::FileEntry>& files);

// Targets of an install, from its folder's file list (install::read_state).
std::vector<LaunchTarget> record_targets(const InstallRecord& record);

// Targets of the recorded install of (slug, platform); empty without a record.
std::vector<LaunchTarget> launch_targets(const commands::AppHandle& app, const std::string& slug,
                                         const std::string& platform);

// Records (or clears) the user's launcher for (slug, platform) after checking
// that it is one of the current targets.
void set_launch_exe(const commands::AppHandle& app, const std::string& slug, const std::string& platform,
                    const std::optional<std::string>& exe);

}  // namespace vzl::install
