#include "install/repair.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/pool.hpp"
#include "core/remove.hpp"
#include "core/sha256.hpp"
#include "install/created_folders.hpp"
#include "install/index.hpp"
#include "paths/paths.hpp"
#include "saves/lease.hpp"

namespace fs = std::filesystem;

namespace vzl::install_repair {
namespace {

// Marks one expected file as to be fetched again in the state list.
void blank(std::vector<FileEntry>& state, const FileEntry& expected) {
  auto it = std::find_if(state.begin(), state.end(), [&](const FileEntry& e) { return e.path == expected.path; });
  if (it != state.end())
    it->sha256.clear();
  else
    state.push_back(FileEntry{expected.path, expected.size, "", expected.deltas, expected.adopted});
}

enum class Check { Good, Missing, Mismatched };

Check check_file(const fs::path& folder, const FileEntry& expected) {
  auto file = paths::safe_join(folder, expected.path);
  struct stat st {};
  if (!file || ::stat(file->c_str(), &st) != 0) return Check::Missing;
  if (!S_ISREG(st.st_mode)) return Check::Mismatched;
  if (expected.sha256.empty())
    return static_cast<std::uint64_t>(st.st_size) == expected.size ? Check::Good : Check::Mismatched;
  try {
    return core::sha256_file(*file) == expected.sha256 ? Check::Good : Check::Mismatched;
  } catch (const Error&) {
    return Check::Mismatched;
  }
}

// Whether a recorded folder is `folder`, as written or with links resolved.
bool same_folder(const std::string& recorded, const fs::path& folder) {
  if (recorded.find('\0') != std::string::npos) return false;
  const fs::path other(recorded);
  if (other.lexically_normal() == folder.lexically_normal()) return true;
  std::error_code a, b;
  const fs::path real_other = fs::canonical(other, a), real = fs::canonical(folder, b);
  return !a && !b && real_other == real;
}

// A recorded install as a folder a deletion must not reach.
core::KeepFolder install_of(const install::InstallRecord& r) {
  return {fs::path(r.installPath), "the install of \"" + r.slug + "\" (" + r.platform + ")"};
}

}  // namespace

VerifyResult verify(const fs::path& folder, const std::vector<FileEntry>& expected) {
  std::vector<FileEntry> state = install::read_state(folder);
  // Files are checked on every core at once; the counting and the state
  // changes then follow the list's order.
  std::vector<Check> checks(expected.size(), Check::Good);
  const auto order = core::largest_first(expected.size(), [&](std::size_t i) { return expected[i].size; });
  core::parallel_for(order, core::core_count(), [&](std::size_t i) { checks[i] = check_file(folder, expected[i]); });
  VerifyResult result;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const FileEntry& entry = expected[i];
    switch (checks[i]) {
      case Check::Good: continue;
      case Check::Missing: ++result.missing; break;
      case Check::Mismatched: ++result.mismatched; break;
    }
    blank(state, entry);
  }
  if (result.missing + result.mismatched > 0) install::write_state(folder, state);
  return result;
}

VerifyResult verify_game(const commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                         const std::string& platform) {
  saves::commands::Lease lease = saves::commands::acquire(app, state, slug, platform, false);
  const auto& record = lease.installed();
  if (!record) throw Error("game is not installed");
  const fs::path folder = paths::from_text(record->installPath);
  auto marker = install::read_marker(folder);
  if (!marker) throw Error("no install marker found");
  return verify(folder, marker->files);
}

void retag_version(const commands::AppHandle& app, const std::string& slug, const std::string& platform,
                   const std::string& version) {
  install::retag_version_p(commands::index_path(app), slug, platform, version);
}

void uninstall_game(const commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                    const std::string& platform) {
  saves::commands::Lease lease = saves::commands::acquire(app, state, slug, platform, false);
  const fs::path data = commands::files_dir(app);
  const auto& record = lease.installed();
  // A recorded path holding a NUL names no folder that could exist: only its
  // record goes (cut at the NUL, it would name another folder).
  if (record && record->installPath.find('\0') == std::string::npos) {
    const fs::path folder(record->installPath);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
      // Other games' installs inside the folder survive, and so do their records.
      std::vector<core::KeepFolder> keep;
      for (const auto& r : install::read_index(commands::index_path(app)))
        if (!(r.slug == slug && r.platform == platform) && !same_folder(r.installPath, folder))
          keep.push_back(install_of(r));
      core::remove_tree(folder, data, keep, core::kMarkerFile);
    }
    install::remove_created(data, folder);
  }
  install::remove_index_p(commands::index_path(app), slug, platform);
}

void discard_partial(const commands::AppHandle& app, const std::string& install_dir) {
  const fs::path folder = paths::from_text(install_dir);
  struct stat st {};
  const bool present = ::stat(folder.c_str(), &st) == 0;
  // Any marker file at all, even a damaged one, stands for a complete install.
  if (present && ::lstat((folder / core::kMarkerFile).c_str(), &st) == 0) return;
  fs::path data;
  std::vector<core::KeepFolder> keep;
  try {
    data = commands::files_dir(app);
    // No recorded install, this folder's own included, is an unfinished one.
    for (const auto& r : install::read_index(commands::index_path(app))) keep.push_back(install_of(r));
  } catch (const Error&) {
    // No data folder can be determined, so none can be harmed and no index read.
  }
  if (present) core::remove_tree(folder, data, keep, core::kMarkerFile);
  if (!data.empty()) install::remove_created(data, folder);
}

}  // namespace vzl::install_repair
