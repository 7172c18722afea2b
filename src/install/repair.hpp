#pragma once
// Looking after an install once it exists: verifying its files against its
// marker, retagging its version, and removing it or an unfinished install.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/context/app_handle.hpp"
#include "commands/context/app_state.hpp"
#include "core/json.hpp"
#include "engine/manifest.hpp"

namespace vzl::install_repair {

using engine::manifest::FileEntry;

// Counts of the expected files that are absent and that differ.
struct VerifyResult {
  std::uint32_t missing = 0;
  std::uint32_t mismatched = 0;
  VZL_JSON_FIELDS(VerifyResult, required("missing", &VerifyResult::missing),
                  required("mismatched", &VerifyResult::mismatched))
  friend bool operator==(const VerifyResult&, const VerifyResult&) = default;
};

// Checks every expected file of `folder`, those marked adopted (found in the
// folder by "Locate" or beside an archive build) as well: one whose path is
// refused by paths::safe_join or that does not exist is missing; one that is
// not a regular file, cannot be hashed, or differs is mismatched (an entry
// without a sha256 is compared by size alone). Each bad file gets an empty
// sha256 in the local file state (appended when the state lacks it), which is
// rewritten only when something was bad. After "Locate", the repair that
// follows brings the folder in line with the build, whose files alone the
// marker lists from then on, so a file of the user's own is reported once.
VerifyResult verify(const std::filesystem::path& folder, const std::vector<FileEntry>& expected);

// verify() on the recorded install of the pair, under the game's lease.
VerifyResult verify_game(const commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                         const std::string& platform);

// Sets the recorded version of the pair, and its marker's, touching no game file.
void retag_version(const commands::AppHandle& app, const std::string& slug, const std::string& platform,
                   const std::string& version);

// Deletes the install folder of the pair's first record, under the game's
// lease, then drops every record of the pair. Deleting is core::remove_tree's
// (no link followed; no root, home or data folder; no "." or ".." component
// or NUL) and also refuses a folder that holds the recorded install of
// another game (one recorded at this very folder does not count) or another
// install's marker below its top level; a refusal changes nothing. A
// recorded path holding a NUL names no folder: only its record is dropped.
// The folders the launcher made for the install go too while they are empty
// (install::remove_created).
void uninstall_game(const commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                    const std::string& platform);

// Deletes the folder of an unfinished install; a folder that does not exist
// or that holds a marker file (readable or not) is left alone. Deleting is
// guarded as for uninstall_game, and refuses a folder that is or holds any
// recorded install. Then, as after an uninstall, the folders the launcher made
// for it go while they are empty.
void discard_partial(const commands::AppHandle& app, const std::string& install_dir);

}  // namespace vzl::install_repair
