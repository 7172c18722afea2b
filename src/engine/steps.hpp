#pragma once
// The steps the install kinds share: signed addresses, the one-file download,
// the checkpoint of what is in place, and the removal of unlisted files.
#include <string>
#include <vector>

#include "engine/download.hpp"
#include "engine/engine.hpp"
#include "engine/manifest.hpp"

namespace vzl::engine::steps {

// The signed address of every path, in order; fails with `missing` (followed
// by the path when `name_path`) when the service signs one of them not.
std::vector<std::string> signed_urls(const InstallArgs& args, const std::vector<std::string>& paths,
                                     const std::string& missing, bool name_path = true);

// Downloads the manifest's one file to `dest`, verified and resumable,
// reporting LABEL_DOWNLOADING progress against its size.
void download_one(const InstallArgs& args, const FileEntry& entry, const std::filesystem::path& dest,
                  download::Client& client);

// Flushes the files at `written` (those the install wrote since the last
// checkpoint) and their folders, then records `state` as the install's state;
// a state that cannot be written is left to the next checkpoint or the end. A
// file whose flush fails fails the checkpoint before anything is recorded
// (flush_written).
void checkpoint(const InstallArgs& args, const std::vector<FileEntry>& state, const std::vector<std::string>& written);

// Removes the listed files of the folder (paths that leave it and folders are
// passed over; failures are ignored).
void remove_listed(const InstallArgs& args, const std::vector<std::string>& paths);

}  // namespace vzl::engine::steps
