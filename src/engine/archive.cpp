// The "archive" distribution: one ZIP archive holds the whole build.
#include <system_error>

#include "api/client.hpp"
#include "core/error.hpp"
#include "engine/engine.hpp"
#include "engine/zip.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"

namespace vzl::engine {

std::string install_archive(const InstallArgs& args, const Manifest& manifest, download::Client& client) {
  if (manifest.files.empty()) throw Error("archive manifest has no file");
  const FileEntry& entry = manifest.files.front();
  args.report(LABEL_DOWNLOADING, 0, entry.size);
  auto signed_urls = api::sign(args.token, args.slug, args.platform, {entry.path}, args.cancel).take();
  auto url = signed_urls.urls.find(entry.path);
  if (url == signed_urls.urls.end()) throw Error("no url");
  auto archive = paths::safe_join(args.folder, entry.path);
  if (!archive) throw Error("unsafe archive path " + entry.path);
  std::function<void(std::uint64_t)> on_progress = [&](std::uint64_t done) {
    args.report(LABEL_DOWNLOADING, done, entry.size);
  };
  download::download_verified_progress(client, url->second, *archive, entry.sha256, *args.tracker, args.cancel, true,
                                       on_progress, entry.size);

  args.report(LABEL_EXTRACTING, entry.size, entry.size);
  args.tracker->phase("extracting");
  zip::extract_all(zip::open(*archive), args.folder);
  std::error_code ec;
  std::filesystem::remove(*archive, ec);

  args.tracker->phase("finalizing");
  std::vector<FileEntry> files;
  try {
    files = install::scan_folder_files(args.folder);
  } catch (const Error&) {
    files.clear();
  }
  return finish(args, manifest, files);
}

}  // namespace vzl::engine
