/*
 * Works out which programs can start a game, judging by the relative paths in a file list and not
 * by the programs on disk. list_launch_targets does the choosing, and the first element of its
 * sorted result is the default used by the pick and resolve functions. The functions that take a
 * record or a slug only supply its input, reading the file state and, where needed, the index
 * again on each call.
 */
#include "install/launch_targets.hpp"

#include <algorithm>

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace vzl::install {
namespace {

// "bin/Game.exe" gives "bin", and a path without a slash gives an empty view. This and the next
// two helpers return views into their argument, which must outlive them.
std::string_view folder_of(std::string_view p) {
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
}

std::string_view name_of(std::string_view p) {
  auto slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

std::string_view stem_of(std::string_view p) {
  std::string_view name = name_of(p);
  if (name.ends_with(".exe") || name.ends_with(".EXE")) name.remove_suffix(4);
  return name;
}

// Counts slashes: "Game.exe" has depth 0, "bin/x/Game.exe" depth 2.
std::size_t depth_of(std::string_view p) { return static_cast<std::size_t>(std::count(p.begin(), p.end(), '/')); }

}  // namespace

bool is_launcher(std::string_view path) {
  std::string p = core::to_lower(path);
  if (p.size() < 4 || !p.ends_with(".exe")) return false;
  if (p.find("python") != std::string::npos) return false;
  // A top-level "lib" folder has no slash before it, so the search for "/lib/" would miss it.
  // "mylib/a.exe" passes both tests.
  if (p.starts_with("lib/")) return false;
  if (p.find("/lib/") != std::string::npos) return false;
  return true;
}

std::vector<LaunchTarget> list_launch_targets(const std::vector<std::string>& paths) {
  const std::string* primary = nullptr;
  for (const auto& p : paths) {
    if (!is_launcher(p)) continue;
    // The strict comparison keeps the earlier path on a tie: of "bin/A.exe", "B.exe" and "C.exe",
    // B.exe becomes primary.
    if (!primary || depth_of(p) < depth_of(*primary)) primary = &p;
  }
  if (!primary) return {};

  std::string_view primary_folder = folder_of(*primary);
  std::string_view base = stem_of(*primary);
  // Cutting the suffix makes the group the same whichever build was listed first: "Game-32.exe" as
  // primary gives "game", which matches "Game.exe" as well as "Game-32.exe".
  if (base.size() >= 3 && base.ends_with("-32")) base.remove_suffix(3);
  const std::string primary_stem = core::to_lower(base);
  const std::string primary_stem32 = primary_stem + "-32";

  std::vector<LaunchTarget> targets;
  for (const auto& p : paths) {
    if (!is_launcher(p) || folder_of(p) != primary_folder) continue;
    std::string stem = core::to_lower(stem_of(p));
    if (stem != primary_stem && stem != primary_stem32) continue;
    bool x86 = stem.ends_with("-32");
    targets.push_back(LaunchTarget{p, x86 ? "x86" : "x64", x86 ? "32-bit" : "64-bit"});
  }
  // "x64" sorts before "x86" as text, which puts 64-bit targets first; the stable sort keeps list
  // order within each group.
  std::stable_sort(targets.begin(), targets.end(),
                   [](const LaunchTarget& a, const LaunchTarget& b) { return a.arch < b.arch; });
  return targets;
}

std::optional<std::string> pick_launch_target(const std::vector<std::string>& paths) {
  auto targets = list_launch_targets(paths);
  if (targets.empty()) return std::nullopt;
  return targets.front().exe;
}

std::optional<std::string> resolve_launch_exe(const std::vector<LaunchTarget>& targets,
                                              const std::optional<std::string>& preferred) {
  if (preferred) {
    for (const auto& t : targets)
      if (t.exe == *preferred) return preferred;
  }
  if (targets.empty()) return std::nullopt;
  return targets.front().exe;
}

std::vector<std::string> file_paths(const std::vector<engine::manifest::FileEntry>& files) {
  std::vector<std::string> out;
  out.reserve(files.size());
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

std::vector<LaunchTarget> record_targets(const InstallRecord& record) {
  // read_state yields an empty list when it finds no usable file list, so such an install has no
  // targets instead of raising an error.
  return list_launch_targets(file_paths(read_state(record.installPath)));
}

std::vector<LaunchTarget> launch_targets(const commands::AppHandle& app, const std::string& slug,
                                         const std::string& platform) {
  auto record = find_record(read_index(commands::index_path(app)), slug, platform);
  if (!record) return {};
  return record_targets(*record);
}

void set_launch_exe(const commands::AppHandle& app, const std::string& slug, const std::string& platform,
                    const std::optional<std::string>& exe) {
  // Clearing the choice needs no check against the targets, so it also works when the install's
  // file list cannot be read.
  if (exe) {
    auto record = find_record(read_index(commands::index_path(app)), slug, platform);
    if (!record) throw Error("game is not installed");
    auto targets = record_targets(*record);
    bool valid = std::any_of(targets.begin(), targets.end(), [&](const LaunchTarget& t) { return t.exe == *exe; });
    if (!valid) throw Error("not a valid launcher exe for this game");
  }
  set_launch_exe_p(commands::index_path(app), slug, platform, exe);
}

}  // namespace vzl::install
