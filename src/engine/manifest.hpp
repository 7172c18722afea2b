#pragma once
// File lists of game builds: one entry per file, with optional patches; the
// service's manifest of one build, and the plan that brings a folder in line
// with it.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json.hpp"

namespace vzl::engine::manifest {

// A patch that turns one older version of a file into this one.
struct DeltaEntry {
  std::string fromSha256;
  std::string patchUrl;
  std::uint64_t patchSize = 0;
  VZL_JSON_FIELDS(DeltaEntry, required("fromSha256", &DeltaEntry::fromSha256),
                  required("patchUrl", &DeltaEntry::patchUrl), required("patchSize", &DeltaEntry::patchSize))
  friend bool operator==(const DeltaEntry&, const DeltaEntry&) = default;
};

// One file of a game build or of a folder. `path` is relative with forward
// slashes; an empty `sha256` means unknown (to be fetched again). `deltas` is
// left out of the JSON when absent. `adopted` is true for a file that adoption
// found in the folder rather than an install wrote: an update never deletes
// it. It is left out when absent, which every file an install wrote is (so a
// state written before the key existed counts as written by installs).
struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::vector<DeltaEntry>> deltas;
  std::optional<bool> adopted = std::nullopt;
  VZL_JSON_FIELDS(FileEntry, required("path", &FileEntry::path), required("size", &FileEntry::size),
                  required("sha256", &FileEntry::sha256), omitted("deltas", &FileEntry::deltas),
                  omitted("adopted", &FileEntry::adopted))

  bool is_adopted() const { return adopted.value_or(false); }
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The service's description of one build of one game on one platform.
// `distribution` is "file", "archive", or anything else for a file-by-file
// synchronisation; `files` is in planning order.
struct Manifest {
  std::string game;
  std::string version;
  std::string platform;
  std::string distribution;
  std::vector<FileEntry> files;
  VZL_JSON_FIELDS(Manifest, required("game", &Manifest::game), required("version", &Manifest::version),
                  required("platform", &Manifest::platform), required("distribution", &Manifest::distribution),
                  required("files", &Manifest::files))
};

// What a folder needs to match a manifest: the entries to fetch or patch (in
// manifest order) and the local paths the manifest no longer lists (in local
// order, repeats kept) that an install wrote: adopted files are never deleted.
struct SyncPlan {
  std::vector<FileEntry> download;
  std::vector<std::string> delete_;
};

// Reads a whole buffer as one JSON array of entries (only white space may follow).
inline std::vector<FileEntry> read_files(std::string_view text) { return json::read<std::vector<FileEntry>>(text); }
// Compact JSON array of the entries; cannot fail.
inline std::string write_files(const std::vector<FileEntry>& files) { return json::write(files); }

// Plans a manifest against the local list: an entry is fetched when the local
// list has no digest for its path or a different one (exact text comparison,
// so an empty local digest is always fetched).
SyncPlan diff(const Manifest& manifest, const std::vector<FileEntry>& local);

// Refuses, with an error naming the path, a file list that cannot be
// installed as listed: a path that is not plain (empty or "." components, a
// trailing slash), the launcher's own marker or state file, a path listed
// twice (also as "a\\b" against "a/b") or both as a file and as a folder, a
// path that is another's partial download ("X.part", "X.delta.part"), or
// sizes whose sum does not fit in 64 bits. ".." and absolute paths are left
// to the safe join.
void check_files(const std::vector<FileEntry>& files);

// The entries marked as found by adoption (`adopted` true), in list order.
std::vector<FileEntry> mark_adopted(std::vector<FileEntry> files);

// The path of every entry, in list order.
std::vector<std::string> entry_paths(const std::vector<FileEntry>& files);
// Copies of the entries whose path is not in `paths`, in list order.
std::vector<FileEntry> entries_outside(const std::vector<FileEntry>& files,
                                       const std::unordered_set<std::string>& paths);
// Digest and entry by path; of two entries with one path the later wins.
std::unordered_map<std::string, std::string> sha_by_path(const std::vector<FileEntry>& files);
std::unordered_map<std::string, FileEntry> entry_by_path(const std::vector<FileEntry>& files);

}  // namespace vzl::engine::manifest
