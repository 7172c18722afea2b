#pragma once
// The install index (installed.json in the data folder) and the two files kept
// in every install folder: the marker (.vzl-game.json) and the local file
// state (.vzl-installed.json). These functions are their only readers and
// writers. Every file is written to a temporary name in its folder, flushed and
// renamed into place, so a crash or a full disk never leaves it truncated.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/names.hpp"
#include "engine/manifest.hpp"

namespace vzl::install {

using engine::manifest::FileEntry;

// One installation. `installPath` is used as a path again, never normalised;
// `launchExe` (relative to it) is left out of the JSON when absent.
struct InstallRecord {
  std::string slug;
  std::string installPath;
  std::string version;
  std::string platform = core::default_platform();
  std::optional<std::string> launchExe;
  VZL_JSON_FIELDS(InstallRecord, required("slug", &InstallRecord::slug),
                  required("installPath", &InstallRecord::installPath), required("version", &InstallRecord::version),
                  defaulted("platform", &InstallRecord::platform, &core::default_platform),
                  omitted("launchExe", &InstallRecord::launchExe))
  friend bool operator==(const InstallRecord&, const InstallRecord&) = default;
};

// The marker of a complete install: the build and its expected files.
struct GameMarker {
  std::string slug;
  std::string version;
  std::string platform = core::default_platform();
  std::vector<FileEntry> files;
  VZL_JSON_FIELDS(GameMarker, required("slug", &GameMarker::slug), required("version", &GameMarker::version),
                  defaulted("platform", &GameMarker::platform, &core::default_platform),
                  required("files", &GameMarker::files))
  friend bool operator==(const GameMarker&, const GameMarker&) = default;
};

using core::kMarkerFile;
using core::kStateFile;

// Never fails: a missing, unreadable or invalid index reads as the empty list.
std::vector<InstallRecord> read_index(const std::filesystem::path& index);

// Creates the parent folders and writes the whole index (compact JSON array).
// Not serialised against other writers: the *_p mutators below are.
void write_index(const std::filesystem::path& index, const std::vector<InstallRecord>& records);

// The mutators below each run one read-change-write cycle under one
// process-wide lock. One that meets an index which exists but cannot be read
// or parsed keeps it beside itself (installed.json.unreadable-<id>) before
// writing the new list, which then starts from empty.

// Replaces every record of (slug, platform) by one new record at the end,
// without launchExe.
void upsert_index_p(const std::filesystem::path& index, const std::string& slug, const std::string& installPath,
                    const std::string& version, const std::string& platform);
// Drops every record of the pair and rewrites the index (also when none matched).
void remove_index_p(const std::filesystem::path& index, const std::string& slug, const std::string& platform);
// Sets the version of the first record of the pair and rewrites the index;
// then sets the marker's version in its folder, ignoring every failure there.
// Without a record nothing is written.
void retag_version_p(const std::filesystem::path& index, const std::string& slug, const std::string& platform,
                     const std::string& version);
// Sets (or, with no value, clears) launchExe of the first record of the pair.
// Without a record nothing is written.
void set_launch_exe_p(const std::filesystem::path& index, const std::string& slug, const std::string& platform,
                      const std::optional<std::string>& launcher);

// The first record of the pair, in file order.
std::optional<InstallRecord> find_record(const std::vector<InstallRecord>& records, const std::string& slug,
                                         const std::string& platform);

// The marker of a folder; no value when missing, unreadable or invalid.
std::optional<GameMarker> read_marker(const std::filesystem::path& folder);
// Writes the marker whole; the folder must exist (it is not created).
void write_marker_p(const std::filesystem::path& folder, const std::string& slug, const std::string& version,
                    const std::string& platform, const std::vector<FileEntry>& files);

// The local file state; when missing, unreadable, invalid or empty, the
// marker's files when it has any; else the empty list. Never fails.
std::vector<FileEntry> read_state(const std::filesystem::path& folder);
// The stored local file state alone: no value when it is missing, unreadable,
// invalid or empty.
std::optional<std::vector<FileEntry>> read_stored_state(const std::filesystem::path& folder);
// Writes the whole file state; the folder must exist (it is not created).
void write_state(const std::filesystem::path& folder, const std::vector<FileEntry>& files);

}  // namespace vzl::install
