// The "archive" distribution: one ZIP archive holds the whole build.
#include <sys/stat.h>

#include <system_error>
#include <unordered_set>

#include "api/client.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "engine/engine.hpp"
#include "engine/steps.hpp"
#include "engine/zip.hpp"
#include "install/index.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"

namespace vzl::engine {
namespace {

// An entry name as the scan of the folder lists the file it becomes.
std::string scanned_form(const std::string& name) {
  std::string out;
  std::size_t start = 0;
  std::string text = name;
  for (char& c : text)
    if (c == '\\') c = '/';
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    out += out.empty() ? part : "/" + part;
  }
  return out;
}

// Paths of the folder's files that no install wrote: present now and neither
// listed by the local file state as written by an install nor about to be
// written by `archive`.
std::unordered_set<std::string> found_files(const std::filesystem::path& folder, const zip::Archive& archive) {
  std::unordered_set<std::string> found;
  try {
    for (auto& f : install::scan_folder_files(folder)) found.insert(std::move(f.path));
  } catch (const Error&) {
    return {};
  }
  for (const auto& f : install::read_state(folder))
    if (!f.is_adopted()) found.erase(f.path);
  for (const auto& e : archive.entries()) found.erase(scanned_form(e.name));
  return found;
}

// Whether `path` is still the file `fd` has open.
bool same_file(const std::filesystem::path& path, int fd) {
  struct stat a {
  }, b{};
  return ::lstat(path.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string install_archive(const InstallArgs& args, const Manifest& manifest, download::Client& client) {
  if (manifest.files.empty()) throw Error("archive manifest has no file");
  const FileEntry& entry = manifest.files.front();
  if (!paths::safe_join(args.folder, entry.path)) throw Error("unsafe archive path " + entry.path);
  // Downloaded under the launcher's own name, which no entry takes from it.
  const std::filesystem::path archive_path = args.folder / core::kArchiveFile;
  steps::download_one(args, entry, archive_path, client);

  args.report(LABEL_EXTRACTING, entry.size, entry.size);
  args.tracker->phase("extracting");
  zip::Archive archive = zip::open(archive_path);
  // The folder's own records are the launcher's, as for a file list.
  for (const auto& e : archive.entries()) {
    const std::string form = scanned_form(e.name);
    if (form == core::kMarkerFile || form == core::kStateFile)
      throw Error("invalid archive: \"" + e.name + "\" is a file of the launcher's own");
  }
  const auto found = found_files(args.folder, archive);
  zip::extract_all(archive, args.folder);
  // An entry of that very name replaced the archive's file and stays.
  if (same_file(archive_path, archive.fd())) {
    std::error_code ec;
    std::filesystem::remove(archive_path, ec);
  }

  args.tracker->phase("finalizing");
  std::vector<FileEntry> files;
  try {
    files = install::scan_folder_files(args.folder);
  } catch (const Error&) {
    files.clear();
  }
  for (auto& f : files)
    if (found.count(f.path)) f.adopted = true;
  return finish(args, manifest, files, manifest::entry_paths(files));
}

}  // namespace vzl::engine
