/*
 * Takes an install from manifest to recorded result: install_game fetches and checks the file
 * list, creates the folder and hands over to the one distribution that matches. finish then closes
 * the install, and its order matters: the written files are flushed first, because the state may
 * only name files whose bytes are on disk. A list that fails its checks ends the install before
 * the folder is even created.
 */
#include "engine/engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "install/index.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"

namespace vzl::engine {

void flush_written(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> relative;
  // A path for which clean_relative gives no result is skipped silently and does not fail the
  // flush.
  for (const auto& p : paths)
    if (auto r = paths::clean_relative(p)) relative.push_back(std::move(*r));
  // An optional, so that only the opening sits inside the try: an Error from flush below still
  // reaches the caller.
  std::optional<paths::Folder> opened;
  try {
    opened.emplace(folder);
  } catch (const Error&) {
    return;  // a folder that cannot be opened has nothing to flush
  }
  opened->flush(relative);
}

std::string finish(const InstallArgs& args, const Manifest& manifest, const std::vector<FileEntry>& files,
                   const std::vector<std::string>& written) {
  // Throws when a file could not be flushed, which leaves the state and the marker below
  // unwritten.
  flush_written(args.folder, written);
  install::write_state(args.folder, files);
  install::write_marker_p(args.folder, args.slug, manifest.version, args.platform, files);
  install::restore_mac_exec_bits(args.folder);
  return manifest.version;
}

std::string install_game(const std::string& token, const std::string& slug, const std::string& platform,
                         const std::filesystem::path& folder, const core::CancelFlag& cancel,
                         const progress::TrackerPtr& tracker, const ProgressFn& progress) {
  Manifest manifest = api::manifest(token, slug, platform, cancel).take();
  // Every file of the build is one the install writes.
  for (auto& f : manifest.files) f.adopted.reset();
  // Refused before anything is written: the "file" and "archive" builds use
  // their first entry alone.
  if (manifest.distribution == "file" || manifest.distribution == "archive") {
    if (!manifest.files.empty()) manifest::check_files({manifest.files.front()});
  } else {
    manifest::check_files(manifest.files);
  }
  std::error_code ec;
  // A folder that already exists leaves ec clear, so an update passes here like a fresh install.
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error(core::os_error(ec.value()));
  download::Client client;
  InstallArgs args{token, slug, platform, folder, cancel, tracker, progress};
  if (manifest.distribution == "file") return install_file(args, manifest, client);
  if (manifest.distribution == "archive") return install_archive(args, manifest, client);
  return install_sync(args, manifest, client);
}

}  // namespace vzl::engine
