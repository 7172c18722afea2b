/*
 * Keeps a JSON array of folder paths in the data folder and uses it to undo folder creation.
 * missing_top has to be asked before the install folder is created, its answer goes to
 * record_created once the folder exists, and remove_created runs after the install is gone. The
 * last two read, change and write the list under list_mutex, while the helpers that load and save
 * it take no lock themselves.
 */
#include "install/created_folders.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/names.hpp"

namespace fs = std::filesystem;

namespace vzl::install {
namespace {

// One process: its installs and removals take turns on the list.
std::mutex list_mutex;

fs::path list_path(const fs::path& data) { return data / core::kCreatedFoldersFile; }

// A missing or unreadable list is the empty one.
std::vector<std::string> read_list(const fs::path& data) {
  std::vector<std::string> out;
  auto text = core::read_regular(list_path(data));
  if (!text) return out;
  try {
    json::Value value = json::parse(*text);
    if (!value.is_array()) return out;
    for (const auto& item : value.as_array())
      if (item.is_string()) out.push_back(item.as_string());
  } catch (const Error&) {
  }
  return out;
}

void write_list(const fs::path& data, const std::vector<std::string>& list) {
  std::error_code ec;
  fs::create_directories(data, ec);
  json::Array items;
  for (const auto& p : list) items.emplace_back(p);
  core::write_file_atomic(list_path(data), json::dump(json::Value(std::move(items))));
}

bool present(const fs::path& p) {
  std::error_code ec;
  // A link whose target is gone still counts as present, since the link itself is examined.
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::optional<fs::path> missing_top(const fs::path& folder) {
  const fs::path whole = folder.lexically_normal();
  if (present(whole)) return std::nullopt;
  fs::path top = whole;
  // With /a present and /a/b/c asked for, the walk moves top from /a/b/c to /a/b and stops at /a.
  // The root is its own parent, so up != top ends the loop there.
  for (fs::path up = whole.parent_path(); up != top && !up.empty() && !present(up); up = up.parent_path()) top = up;
  return top;
}

void record_created(const fs::path& data, const fs::path& top) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(top, ec))) return;
  std::lock_guard lock(list_mutex);
  std::vector<std::string> list = read_list(data);
  const std::string text = top.lexically_normal().string();
  for (const auto& p : list)
    if (p == text) return;
  list.push_back(text);
  try {
    write_list(data, list);
  } catch (const std::exception&) {
    // Unrecorded, the folder stays after an uninstall, as a user's would.
  }
}

void remove_created(const fs::path& data, const fs::path& folder) {
  std::lock_guard lock(list_mutex);
  std::vector<std::string> list = read_list(data);
  const fs::path whole = folder.lexically_normal();
  bool changed = false;
  for (auto it = list.begin(); it != list.end();) {
    const fs::path top(*it);
    if (!core::is_within(top, whole)) {
      ++it;
      continue;
    }
    // rmdir removes only an empty folder, and never follows a link.
    for (fs::path p = whole;; p = p.parent_path()) {
      // ENOENT lets the climb pass a folder that is already deleted; any other failure, such as a
      // folder with contents, ends it.
      if (::rmdir(p.c_str()) != 0 && errno != ENOENT) break;
      if (p == top || p == p.parent_path()) break;
    }
    // A folder that is still there keeps its record, so a later removal can try again.
    if (!present(top)) {
      it = list.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (!changed) return;
  try {
    write_list(data, list);
  } catch (const std::exception&) {
  }
}

}  // namespace vzl::install
