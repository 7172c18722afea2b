#include "engine/engine.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <numeric>
#include <set>

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "install/index.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"

namespace vzl::engine {

namespace {
// Flushes wait on the disk, not on the processor.
constexpr std::size_t kFlushThreads = 16;
}  // namespace

void flush_written(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  std::vector<std::filesystem::path> files;
  std::set<std::filesystem::path> folders{folder};
  for (const auto& p : paths) {
    auto file = paths::safe_join(folder, p);
    if (!file) continue;
    for (auto dir = file->parent_path(); core::is_within(folder, dir) && folders.insert(dir).second;)
      dir = dir.parent_path();
    files.push_back(std::move(*file));
  }
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  core::parallel_for(order, kFlushThreads, [&](std::size_t i) {
    core::Fd fd(::open(files[i].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
  });
  for (const auto& dir : folders) core::sync_folder(dir);
}

std::string finish(const InstallArgs& args, const Manifest& manifest, const std::vector<FileEntry>& files,
                   const std::vector<std::string>& written) {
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
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error(core::os_error(ec.value()));
  download::Client client;
  InstallArgs args{token, slug, platform, folder, cancel, tracker, progress};
  if (manifest.distribution == "file") return install_file(args, manifest, client);
  if (manifest.distribution == "archive") return install_archive(args, manifest, client);
  return install_sync(args, manifest, client);
}

}  // namespace vzl::engine
