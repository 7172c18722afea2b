#include "core/remove.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/tree.hpp"

namespace fs = std::filesystem;

namespace vzl::core {
namespace {

[[noreturn]] void fail(int err) { throw Error(os_error(err)); }

// The home folder by the environment and by the user database.
std::vector<fs::path> home_folders() {
  std::vector<fs::path> out;
  if (const char* h = std::getenv("HOME"); h && *h == '/') out.emplace_back(h);
  if (std::string db = user_db_home(); db.starts_with('/')) out.emplace_back(db);
  return out;
}

// Whether `entry` is `folder` or holds it, as written or with links resolved.
bool holds(const fs::path& entry, const fs::path& folder) {
  if (is_within(entry, folder.lexically_normal())) return true;
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  return !ec && is_within(entry, real);
}

// The entry a deletion of `folder` (absolute, without "." or ".."
// components) acts on: its last component inside its parent with links
// resolved, so that linked parents cannot hide which folder it is. The last
// component itself is not resolved.
fs::path deletion_entry(const fs::path& folder) {
  std::vector<std::string> parts;
  for (const auto& part : folder.relative_path())
    if (!part.empty()) parts.push_back(part.native());
  if (parts.empty()) return folder.root_path();
  fs::path parent = "/";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  std::error_code ec;
  fs::path real_parent = fs::canonical(parent, ec);
  if (ec) fail(ec.value());
  return real_parent / parts.back();
}

// Whether the folder `name` of `parent` holds a file named `marker` below its
// own top level.
bool holds_marker_below(int parent, const std::string& name, std::string_view marker) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  bool found = false;
  TreeVisitor find;
  find.entry = [&](int, const std::string& entry, const struct stat&, std::size_t depth) {
    found = depth >= 2 && entry == marker;
    return !found;
  };
  walk_tree(parent, name, find);
  return found;
}

}  // namespace

void remove_tree(const fs::path& folder, const fs::path& data_dir, const std::vector<KeepFolder>& keep,
                 std::string_view marker) {
  auto refuse = [&](const std::string& why) {
    std::string shown = folder.native();
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    throw Error("Refusing to delete \"" + lossy_utf8(shown) + "\": " + why + ".");
  };
  if (folder.native().find('\0') != std::string::npos) refuse("its path holds a NUL character");
  if (!folder.is_absolute()) refuse("it is not an absolute path");
  for (const auto& part : folder)
    if (part == "." || part == "..") refuse("its path has \".\" or \"..\" components");
  const fs::path entry = deletion_entry(folder);
  if (!entry.has_relative_path()) refuse("it is the root folder");
  for (const auto& home : home_folders())
    if (holds(entry, home)) refuse("it is the home folder or holds it");
  if (!data_dir.empty() && holds(entry, data_dir)) refuse("it is the launcher's data folder or holds it");
  for (const auto& k : keep)
    if (holds(entry, k.folder)) refuse("it holds " + k.what);

  Fd parent(::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) fail(errno);
  const std::string name = entry.filename().native();
  if (!marker.empty() && holds_marker_below(parent.get(), name, marker))
    refuse("it holds another install (a \"" + std::string(marker) + "\" file below it)");
  struct stat st {};
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) fail(ENOTDIR);
  remove_tree_at(parent.get(), name);
}

}  // namespace vzl::core
