#pragma once
// File lists of game builds: one entry per file, with optional patches.
#include <cstdint>
#include <optional>
#include <string>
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
// left out of the JSON when absent.
struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::vector<DeltaEntry>> deltas;
  VZL_JSON_FIELDS(FileEntry, required("path", &FileEntry::path), required("size", &FileEntry::size),
                  required("sha256", &FileEntry::sha256), omitted("deltas", &FileEntry::deltas))
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// Reads a whole buffer as one JSON array of entries (only white space may follow).
inline std::vector<FileEntry> read_files(std::string_view text) { return json::read<std::vector<FileEntry>>(text); }
// Compact JSON array of the entries; cannot fail.
inline std::string write_files(const std::vector<FileEntry>& files) { return json::write(files); }

}  // namespace vzl::engine::manifest
