// The install of a build that is one file.
#include "core/error.hpp"
#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "paths/paths.hpp"

namespace vzl::engine {

// Uses only the first manifest entry. Its path is joined before the download, so a refused path
// fails with nothing fetched; the same entry is then handed to finish as the state to record.
std::string install_file(const InstallArgs& args, const Manifest& manifest, download::Client& client) {
  if (manifest.files.empty()) throw Error("file manifest has no entry");
  const FileEntry& entry = manifest.files.front();
  auto dest = paths::safe_join(args.folder, entry.path);
  if (!dest) throw Error("unsafe path " + entry.path);
  steps::download_one(args, entry, *dest, client);
  args.report("", entry.size, entry.size);
  args.tracker->phase("finalizing");
  return finish(args, manifest, {entry}, {entry.path});
}

}  // namespace vzl::engine
