#pragma once
// The install engine: installs or updates one build of one game into one
// folder from the service's manifest, by the manifest's distribution: one
// file, one ZIP archive, or a file-by-file synchronisation (a bundle stream for
// a fresh install, zstd patches and verified downloads for an update).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/pool.hpp"
#include "engine/download.hpp"
#include "engine/manifest.hpp"
#include "engine/progress.hpp"

namespace vzl::engine {

using manifest::DeltaEntry;
using manifest::FileEntry;
using manifest::Manifest;
using manifest::SyncPlan;

// Counted progress: a label ("Downloading…", "Extracting…", "Checking existing
// files…" or empty), the bytes done and the bytes in all.
using ProgressFn = std::function<void(const std::string& label, std::uint64_t done, std::uint64_t total)>;

inline constexpr const char* LABEL_DOWNLOADING = "Downloading\u2026";
inline constexpr const char* LABEL_EXTRACTING = "Extracting\u2026";
inline constexpr const char* LABEL_CHECKING = "Checking existing files\u2026";

inline constexpr std::size_t SIGN_BATCH = 48;

// What every part of one install works with.
struct InstallArgs {
  std::string token;
  std::string slug;
  std::string platform;
  std::filesystem::path folder;
  core::CancelFlag cancel;
  progress::TrackerPtr tracker;
  ProgressFn progress;

  bool cancelled() const { return cancel && cancel->load(); }
  void report(const std::string& label, std::uint64_t done, std::uint64_t total) const {
    if (progress) progress(label, done, total);
  }
};

// Whether an error text means the install was cancelled.
inline bool is_cancel(std::string_view text) { return text.find("cancelled") != std::string_view::npos; }

// Installs the manifest's build of (slug, platform) into `folder` (created
// when missing) and answers the manifest's version. Reads `cancel`, reports
// through `tracker` and `progress`; an error ends the install at once and
// rolls nothing back ("cancelled" when the flag was seen).
std::string install_game(const std::string& token, const std::string& slug, const std::string& platform,
                         const std::filesystem::path& folder, const core::CancelFlag& cancel,
                         const progress::TrackerPtr& tracker, const ProgressFn& progress);

// The distributions.
std::string install_file(const InstallArgs& args, const Manifest& manifest, download::Client& client);
std::string install_archive(const InstallArgs& args, const Manifest& manifest, download::Client& client);
std::string install_sync(const InstallArgs& args, const Manifest& manifest, download::Client& client);

// Every distribution's last step: the files at `written` (and the folders of
// those removed) are flushed to disk, the local file state and the marker
// become `files`, the execute bits are restored; answers the manifest's version.
std::string finish(const InstallArgs& args, const Manifest& manifest, const std::vector<FileEntry>& files,
                   const std::vector<std::string>& written);

// A fresh install's one bundle stream with the plan; writes the state and the
// marker itself when it completes, and answers true. Answers false when per-file
// downloads are to take over: after any failure but those it throws, which end
// the install: "cancelled", and the writer's ending failure
// (bundle::Writer::ending_failure: a file whose flush failed, a state that
// could not forget a file about to be rewritten).
bool sync_download_bundle(const InstallArgs& args, const Manifest& manifest, const SyncPlan& plan,
                          download::Client& client);

// Patches the installed file of `entry` to its new version with `delta`. The
// patch body is held in memory, bounded by its `patchSize`; a `patchSize`
// above the entry's size is refused before anything is fetched.
void apply_delta(const InstallArgs& args, const FileEntry& entry, const DeltaEntry& delta, download::Client& client);

// Flushes to disk the files at `paths` (relative to the install folder;
// several at once) and every folder from theirs up to the install folder, so
// that a local file state naming them holds after a power loss: before each
// checkpoint, the files written since the one before; a path removed since is
// flushed as its folders. Nothing else of the file system is flushed. A file
// whose flush fails is not whole on disk: the call fails naming it
// (paths::Folder::flush) and no state may record it; a folder that cannot be
// opened, or a failed flush of a folder, is ignored.
void flush_written(const std::filesystem::path& folder, const std::vector<std::string>& paths);

}  // namespace vzl::engine
