#include "install/adopt.hpp"

#include <system_error>

#include "commands/context/data_folder.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "install/launch_targets.hpp"
#include "install/scan.hpp"
#include "paths/paths.hpp"
#include "renpy/renpy.hpp"
#include "saves/lease.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

// A record names its folder by text, so the folder's path must be UTF-8 as it
// stands: a replaced byte would name another folder.
void require_utf8(const std::string& text) {
  std::string shown = core::lossy_utf8(text);
  if (shown != text)
    throw Error("The folder \"" + shown +
                "\" cannot be recorded: its name is not valid UTF-8. Rename it and try again.");
}

bool is_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_directory(ec) && !ec;
}

// Adopts `folder` when it holds a readable marker. A folder whose path a
// record cannot name is passed over, marked or not.
void adopt_if_marked(const fs::path& index, const fs::path& folder) {
  if (!core::is_utf8(folder.native())) return;
  if (auto marker = read_marker(folder)) adopt_scanned(index, folder, *marker);
}

}  // namespace

std::vector<InstallRecord> installed_records(const commands::AppHandle& app) {
  return read_index(commands::index_path(app));
}

std::vector<InstallRecord> scan_installs(const commands::AppHandle& app, const std::string& root_text) {
  const fs::path root = paths::from_text(root_text);
  const fs::path index = commands::index_path(app);
  std::error_code ec;
  for (fs::directory_iterator top(root, ec), end; !ec && top != end; top.increment(ec)) {
    if (!is_folder(*top)) continue;
    const fs::path folder = top->path();
    adopt_if_marked(index, folder);
    std::error_code sub_ec;
    for (fs::directory_iterator sub(folder, sub_ec); !sub_ec && sub != end; sub.increment(sub_ec)) {
      if (is_folder(*sub)) adopt_if_marked(index, sub->path());
    }
  }
  return read_index(index);
}

void adopt_scanned(const fs::path& index, const fs::path& folder, const GameMarker& marker) {
  const std::string text = folder.native();
  require_utf8(text);

  // A folder recorded as it stands keeps its record (and with it the chosen
  // launcher) and its file state (and with it the hashes a verification
  // blanked).
  auto recorded = find_record(read_index(index), marker.slug, marker.platform);
  const bool unchanged = recorded && recorded->installPath == text && recorded->version == marker.version;
  if (unchanged && read_stored_state(folder)) return;
  if (!unchanged) upsert_index_p(index, marker.slug, text, marker.version, marker.platform);

  std::vector<FileEntry> files = marker.files;
  if (files.empty()) {
    try {
      files = engine::manifest::mark_adopted(scan_folder_files(folder));
    } catch (const Error&) {
      files.clear();
    }
  }
  try {
    write_state(folder, files);
  } catch (const Error&) {
    // The record stands; the next install rebuilds the state.
  }
  if (!unchanged) restore_mac_exec_bits(folder);
}

LocateResult locate_existing(commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                             const std::string& platform, const std::string& folder) {
  saves::commands::Lease lease = saves::commands::acquire(app, state, slug, platform, false);

  const fs::path dir = paths::from_text(folder);
  std::error_code ec;
  if (!fs::is_directory(fs::status(dir, ec))) throw Error("That folder does not exist.");
  // The record must name the same folder from wherever a later command runs.
  if (!dir.is_absolute()) throw Error("The folder \"" + core::lossy_utf8(folder) + "\" is not an absolute path.");
  require_utf8(folder);

  // Files whose names a relative path cannot name exactly are left out.
  std::vector<FileEntry> files = scan_folder_files(dir, ScanNames::Exact);
  if (!pick_launch_target(file_paths(files))) throw Error("No game executable found in that folder.");
  const std::uint64_t total = files.size();
  // Found, not written by an install: no update deletes them.
  files =
      engine::manifest::mark_adopted(hash_files(dir, std::move(files), hashing_progress(app, slug, platform, total)));
  const std::string version = renpy::config_version(dir).value_or("");

  write_state(dir, files);
  write_marker_p(dir, slug, version, platform, files);
  upsert_index_p(commands::index_path(app), slug, folder, version, platform);
  restore_mac_exec_bits(dir);
  return LocateResult{version, static_cast<std::uint32_t>(total)};
}

}  // namespace vzl::install
