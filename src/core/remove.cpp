#include "core/remove.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace vzl::core {
namespace {

[[noreturn]] void fail(int err) { throw Error(os_error(err)); }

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
    Fd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) fail(errno);
    Dir d{::fdopendir(fd.get())};
    if (!d.dir) fail(errno);
    fd.release();  // now owned by the directory stream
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

}  // namespace

void remove_tree(const fs::path& folder, const fs::path& data_dir) {
  auto refuse = [&](const char* why) {
    throw Error("Refusing to delete \"" + lossy_utf8(folder.native()) + "\": " + why + ".");
  };
  if (!folder.is_absolute()) refuse("it is not an absolute path");
  const fs::path entry = deletion_entry(folder);
  if (!entry.has_relative_path()) refuse("it is the root folder");
  for (const auto& home : home_folders())
    if (holds(entry, home)) refuse("it is the home folder or holds it");
  if (!data_dir.empty() && holds(entry, data_dir)) refuse("it is the launcher's data folder or holds it");

  Fd parent(::open(entry.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) fail(errno);
  remove_at(parent.get(), entry.filename().native(), true);
}

}  // namespace vzl::core
