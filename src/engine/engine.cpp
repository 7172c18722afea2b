#include "engine/engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "install/index.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"

namespace vzl::engine {

void sync_to_disk(const std::filesystem::path& folder) {
  core::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  ::syncfs(fd.get());
}

std::string finish(const InstallArgs& args, const Manifest& manifest, const std::vector<FileEntry>& files) {
  sync_to_disk(args.folder);
  install::write_state(args.folder, files);
  install::write_marker_p(args.folder, args.slug, manifest.version, args.platform, files);
  install::restore_mac_exec_bits(args.folder);
  return manifest.version;
}

std::string install_game(const std::string& token, const std::string& slug, const std::string& platform,
                         const std::filesystem::path& folder, const core::CancelFlag& cancel,
                         const progress::TrackerPtr& tracker, const ProgressFn& progress) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error(core::os_error(ec.value()));
  download::Client client;
  Manifest manifest = api::manifest(token, slug, platform, cancel).take();
  InstallArgs args{token, slug, platform, folder, cancel, tracker, progress};
  if (manifest.distribution == "file") return install_file(args, manifest, client);
  if (manifest.distribution == "archive") return install_archive(args, manifest, client);
  return install_sync(args, manifest, client);
}

}  // namespace vzl::engine
