#pragma once
// Bringing folders that are already on disk under the launcher's care: the
// start-up scan for marked folders and locating one folder for one game.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "core/json.hpp"
#include "install/index.hpp"

namespace vzl::install {

// The answer of locating a folder: the version read from it ("" when none)
// and the number of files found and hashed.
struct LocateResult {
  std::string version;
  std::uint32_t files = 0;
  VZL_JSON_FIELDS(LocateResult, required("version", &LocateResult::version), required("files", &LocateResult::files))
  friend bool operator==(const LocateResult&, const LocateResult&) = default;
};

// The install index as stored; fails only when the data folder is unknown.
std::vector<InstallRecord> installed_records(const commands::AppHandle& app);

// Adopts every folder holding a readable marker directly in `root` or one
// level below it, then answers the whole index. Ends at the first adoption
// that fails; a root that cannot be listed adopts nothing.
std::vector<InstallRecord> scan_installs(const commands::AppHandle& app, const std::filesystem::path& root);

// Records one marked folder found by the scan. A record of the marker's pair
// that already names this folder and the marker's version is kept as it is
// (with its launcher), and so is a usable local file state; otherwise the pair
// is upserted and the state rewritten from the marker's files (or, when it
// lists none, from a scan without hashes). Refuses a folder whose path is not
// valid UTF-8, since the record could not name it.
void adopt_scanned(const std::filesystem::path& index, const std::filesystem::path& folder, const GameMarker& marker);

// Adopts `folder` as the install of (slug, platform) under the game's lease:
// checks for a launcher, hashes every file (sending "install-progress"),
// reads the Ren'Py version, and writes the local file state, the marker and
// the index record.
LocateResult locate_existing(commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                             const std::string& platform, const std::string& folder);

}  // namespace vzl::install
