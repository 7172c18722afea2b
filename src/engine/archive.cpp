// The "archive" distribution: one ZIP archive holds the whole build.
#include <system_error>

#include "api/client.hpp"
#include "core/error.hpp"
#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "engine/zip.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"

namespace vzl::engine {

std::string install_archive(const InstallArgs& args, const Manifest& manifest, download::Client& client) {
  if (manifest.files.empty()) throw Error("archive manifest has no file");
  const FileEntry& entry = manifest.files.front();
  auto archive = paths::safe_join(args.folder, entry.path);
  if (!archive) throw Error("unsafe archive path " + entry.path);
  steps::download_one(args, entry, *archive, client);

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
