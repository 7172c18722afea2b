/*
 * Small building blocks around the install folder and the signing service. The download asks for a
 * signed URL and passes it on with the entry's digest and size, while the checkpoint and the
 * removal work on paths relative to args.folder.
 */
#include "engine/steps.hpp"

#include <functional>

#include "api/client.hpp"
#include "core/error.hpp"
#include "install/index.hpp"
#include "paths/paths.hpp"

namespace vzl::engine::steps {

std::vector<std::string> signed_urls(const InstallArgs& args, const std::vector<std::string>& paths,
                                     const std::string& missing, bool name_path) {
  auto signed_urls = api::sign(args.token, args.slug, args.platform, paths, args.cancel).take();
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) {
    auto url = signed_urls.urls.find(path);
    // One path without a URL fails the whole call, so a caller can match URLs to paths by index,
    // as install_sync does.
    if (url == signed_urls.urls.end()) throw Error(name_path ? missing + path : missing);
    out.push_back(url->second);
  }
  return out;
}

void download_one(const InstallArgs& args, const FileEntry& entry, const std::filesystem::path& dest,
                  download::Client& client) {
  args.report(LABEL_DOWNLOADING, 0, entry.size);
  const std::string url = signed_urls(args, {entry.path}, "no url", false).front();
  std::function<void(std::uint64_t)> on_progress = [&](std::uint64_t done) {
    args.report(LABEL_DOWNLOADING, done, entry.size);
  };
  download::download_verified_progress(client, url, dest, entry.sha256, *args.tracker, args.cancel, true, on_progress,
                                       entry.size);
}

void checkpoint(const InstallArgs& args, const std::vector<FileEntry>& state, const std::vector<std::string>& written) {
  // Stays outside the try: a failed flush must reach the caller, or the state would list files
  // that may not be on disk.
  flush_written(args.folder, written);
  try {
    install::write_state(args.folder, state);
  } catch (const Error&) {
    // The next checkpoint or the end writes it again.
  }
}

void remove_listed(const InstallArgs& args, const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    auto target = paths::safe_join(args.folder, p);
    if (!target) continue;
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is removed itself; real folders,
    // even empty ones, stay.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(*target, ec)))
      std::filesystem::remove(*target, ec);
  }
}

}  // namespace vzl::engine::steps
