#include "install/repair.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "core/remove.hpp"
#include "engine/download.hpp"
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
    state.push_back(FileEntry{expected.path, expected.size, "", expected.deltas});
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
    return engine::download::sha256_file(*file) == expected.sha256 ? Check::Good : Check::Mismatched;
  } catch (const Error&) {
    return Check::Mismatched;
  }
}

}  // namespace

VerifyResult verify(const fs::path& folder, const std::vector<FileEntry>& expected) {
  std::vector<FileEntry> state = install::read_state(folder);
  VerifyResult result;
  for (const auto& entry : expected) {
    switch (check_file(folder, entry)) {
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
  auto marker = install::read_marker(record->installPath);
  if (!marker) throw Error("no install marker found");
  return verify(record->installPath, marker->files);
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
  struct stat st {};
  if (record && ::stat(record->installPath.c_str(), &st) == 0) core::remove_tree(record->installPath, data);
  install::remove_index_p(commands::index_path(app), slug, platform);
}

void discard_partial(const commands::AppHandle& app, const std::string& install_dir) {
  const fs::path folder(install_dir);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return;
  // Any marker file at all, even a damaged one, stands for a complete install.
  if (::lstat((folder / core::kMarkerFile).c_str(), &st) == 0) return;
  fs::path data;
  try {
    data = commands::files_dir(app);
  } catch (const Error&) {
    // No data folder can be determined, so none can be harmed.
  }
  core::remove_tree(folder, data);
}

}  // namespace vzl::install_repair
