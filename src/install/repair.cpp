#include "install/repair.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "engine/download.hpp"
#include "install/index.hpp"
#include "install/paths.hpp"
#include "saves/commands.hpp"

namespace fs = std::filesystem;

namespace vzl::install_repair {
namespace {

[[noreturn]] void fail(int err) { throw Error(core::os_error(err)); }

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

// ---- deleting folders ------------------------------------------------------

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

struct Dir {
  DIR* dir = nullptr;
  ~Dir() {
    if (dir) ::closedir(dir);
  }
};

// Removes `name` in the folder `parent`, never following a link: a link is
// removed itself, a folder is emptied first. `top` refuses anything at the
// top that is neither a folder nor a link.
void remove_at(int parent, const std::string& name, bool top) {
  struct stat st {};
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (top && !S_ISLNK(st.st_mode)) fail(ENOTDIR);
    if (::unlinkat(parent, name.c_str(), 0) != 0) fail(errno);
    return;
  }
  {
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(errno);
    Dir d{::fdopendir(fd)};
    if (!d.dir) {
      int err = errno;
      ::close(fd);
      fail(err);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = ::readdir(d.dir)) {
      std::string child = e->d_name;
      if (child != "." && child != "..") names.push_back(std::move(child));
      errno = 0;
    }
    if (errno != 0) fail(errno);
    for (const auto& child : names) remove_at(::dirfd(d.dir), child, false);
  }
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0) fail(errno);
}

// The home folder by the environment and by the user database.
std::vector<fs::path> home_folders() {
  std::vector<fs::path> out;
  if (const char* h = std::getenv("HOME"); h && *h == '/') out.emplace_back(h);
  if (std::string db = core::user_db_home(); db.starts_with('/')) out.emplace_back(db);
  return out;
}

// Whether `entry` is `folder` or holds it, as written or with links resolved.
bool holds(const fs::path& entry, const fs::path& folder) {
  if (paths::is_within(entry, folder.lexically_normal())) return true;
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  return !ec && paths::is_within(entry, real);
}

// The entry a deletion of `folder` acts on: its last component inside its
// parent with links resolved, so that "..", "." and linked parents cannot
// hide which folder it is. The last component itself is not resolved.
fs::path deletion_entry(const fs::path& folder) {
  std::vector<std::string> parts;
  for (const auto& part : folder.relative_path())
    if (!part.empty()) parts.push_back(part.native());
  fs::path parent = "/";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  std::error_code ec;
  if (parts.empty() || parts.back() == "." || parts.back() == "..") {
    fs::path real = fs::canonical(folder, ec);
    if (ec) fail(ec.value());
    return real;
  }
  fs::path real_parent = fs::canonical(parent, ec);
  if (ec) fail(ec.value());
  return real_parent / parts.back();
}

// Deletes a folder and everything in it without following any link (a link
// in its place is removed itself). Refuses a path that is not absolute, the
// root, the home folder or a folder holding it, and `data_dir` or a folder
// holding it (an empty `data_dir` is not checked).
void remove_install_folder(const fs::path& folder, const fs::path& data_dir) {
  auto refuse = [&](const char* why) {
    throw Error("Refusing to delete \"" + core::lossy_utf8(folder.native()) + "\": " + why + ".");
  };
  if (!folder.is_absolute()) refuse("it is not an absolute path");
  const fs::path entry = deletion_entry(folder);
  if (!entry.has_relative_path()) refuse("it is the root folder");
  for (const auto& home : home_folders())
    if (holds(entry, home)) refuse("it is the home folder or holds it");
  if (!data_dir.empty() && holds(entry, data_dir)) refuse("it is the launcher's data folder or holds it");

  Fd parent{::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parent.fd < 0) fail(errno);
  remove_at(parent.fd, entry.filename().native(), true);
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
      case Check::Good:
        continue;
      case Check::Missing:
        ++result.missing;
        break;
      case Check::Mismatched:
        ++result.mismatched;
        break;
    }
    blank(state, entry);
  }
  if (result.missing + result.mismatched > 0) install::write_state(folder, state);
  return result;
}

VerifyResult verify_game(const commands::AppHandle& app, commands::AppState& state, const std::string& slug,
                         const std::string& platform) {
  saves::commands::Lease lease = saves::commands::acquire(app, state, slug, platform, false);
  auto record = install::find_record(install::read_index(commands::index_path(app)), slug, platform);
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
  auto record = install::find_record(install::read_index(commands::index_path(app)), slug, platform);
  struct stat st {};
  if (record && ::stat(record->installPath.c_str(), &st) == 0) remove_install_folder(record->installPath, data);
  install::remove_index_p(commands::index_path(app), slug, platform);
}

void discard_partial(const commands::AppHandle& app, const std::string& install_dir) {
  const fs::path folder(install_dir);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return;
  // Any marker file at all, even a damaged one, stands for a complete install.
  if (::lstat((folder / install::kMarkerFile).c_str(), &st) == 0) return;
  fs::path data;
  try {
    data = commands::files_dir(app);
  } catch (const Error&) {
    // No data folder can be determined, so none can be harmed.
  }
  remove_install_folder(folder, data);
}


}  // namespace vzl::install_repair
