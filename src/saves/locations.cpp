/*
 * Refuses symbolic links, overlapping folders and escaping relative paths around save data. The
 * link check climbs from a path towards the top with lstat; root validation, joining and walking
 * build on it, and a walk also refuses links among the entries it lists. Deleting a tree runs a
 * full walk first, so a link or special file found there stops the deletion before it starts.
 */
#include "saves/locations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/error.hpp"
#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/remove.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace vzl::saves {

namespace {
const char* kLinks = "Save folders cannot contain symbolic links.";
const char* kUnsafe = "Unsafe path in backup.";

}  // namespace

[[noreturn]] void fail(const std::error_code& ec) { throw Error(core::os_error(ec.value())); }

void check_no_symlinks(const fs::path& path, const fs::path& above) {
  // An `above` that does not contain the path sets no bound, and the climb goes on to the top.
  // With `above` /d and path /d/save-backups/h, the last two components are examined and the loop
  // returns at /d.
  const bool bounded = !above.empty() && core::is_within(above, path);
  fs::path p = path;
  for (;;) {
    if (bounded && !(core::is_within(above, p) && p != above)) return;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw Error(kLinks);
    fs::path parent = p.parent_path();
    // A relative path ends at an empty parent, an absolute one at "/", which is its own parent.
    if (parent.empty() || parent == p) return;
    p = std::move(parent);
  }
}

fs::path data_folder_of(const fs::path& db) { return db.parent_path().parent_path(); }

void check_store_path(const fs::path& db, const fs::path& path) { check_no_symlinks(path, data_folder_of(db)); }

}  // namespace vzl::saves

namespace vzl::saves::locations {
using saves::fail;

std::vector<std::string> validate_roots(const fs::path& db, const std::vector<std::string>& roots) {
  check_store_path(db, db);  // before anything is made through a link
  std::error_code ec;
  fs::create_directories(db, ec);
  if (ec) fail(ec);
  // Components missing at the first check were passed over there, so the path is examined again
  // now that it exists.
  check_store_path(db, db);
  fs::path real_db = fs::canonical(db, ec);
  if (ec) fail(ec);

  std::vector<fs::path> accepted;
  for (const std::string& text : roots) {
    check_no_symlinks(text);
    fs::path real = fs::canonical(text, ec);
    if (ec) fail(ec);
    struct stat st {};
    if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || real == real.root_path())
      throw Error("Choose a game's save folder.");
    // Tested both ways, so /s/a and /s/a/b are refused in either order.
    auto overlap = [&](const fs::path& other) { return core::is_within(other, real) || core::is_within(real, other); };
    if (overlap(real_db) || std::any_of(accepted.begin(), accepted.end(), overlap))
      throw Error("Save folders must not overlap each other or backup storage.");
    accepted.push_back(std::move(real));
  }
  std::vector<std::string> out;
  for (const fs::path& p : accepted) out.push_back(core::lossy_utf8(p.native()));
  return out;
}

void check_relative(const std::string& relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos || relative.front() == '/') throw Error(kUnsafe);
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string_view part(relative.data() + start, end - start);
    // "a/./b" gives the parts "a", "." and "b": the dot passes because `first` is already false,
    // while "./a" is refused.
    if (part == ".." || (first && part == ".")) throw Error(kUnsafe);
    if (!part.empty()) first = false;
    start = end + 1;
  }
}

fs::path safe_relative(const fs::path& root, const std::string& relative, const fs::path& above) {
  // Must come before the join: `root / relative` would discard `root` if `relative` were absolute.
  check_relative(relative);
  fs::path joined = root / relative;
  check_no_symlinks(joined, above);
  return joined;
}

namespace {

// Lists the open folder `fd` below the walked root into `out`; `prefix` is
// the folder's relative path with a trailing separator ("" for the root
// itself). The type of an entry comes from the listing where the file
// system gives it, else from its metadata.
void visit(core::Fd fd, const std::string& prefix, Names names, std::vector<std::string>& out) {
  DIR* dir = ::fdopendir(fd.get());
  if (!dir) throw Error(core::os_error(errno));
  fd.release();  // now owned by the directory stream
  std::unique_ptr<DIR, int (*)(DIR*)> owner(dir, ::closedir);
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) throw Error(core::os_error(errno));
      return;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string rel = prefix + core::lossy_utf8(name);
    if (names == Names::Exact && !core::is_utf8(name))
      throw Error("The save file \"" + rel +
                  "\" cannot be backed up: its name is not valid UTF-8. Rename it and try again.");
    mode_t type = DTTOIF(e->d_type);
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) throw Error(core::os_error(errno));
      type = st.st_mode & S_IFMT;
    }
    if (S_ISLNK(type)) throw Error(kLinks);
    if (S_ISDIR(type)) {
      // Opened relative to the folder being listed; O_NOFOLLOW makes this fail if the entry has
      // been replaced by a link since it was listed.
      core::Fd sub(::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) throw Error(errno == ELOOP ? kLinks : core::os_error(errno));
      visit(std::move(sub), rel + "/", names, out);
    } else if (S_ISREG(type)) {
      out.push_back(std::move(rel));
    } else {
      throw Error("Unsupported file type in saves.");
    }
  }
}

}  // namespace

std::vector<std::string> walk(const fs::path& root, const fs::path& above, Names names) {
  check_no_symlinks(root, above);
  core::Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw Error(core::os_error(errno));
  std::vector<std::string> out;
  visit(std::move(fd), "", names, out);
  // readdir promises no order. Whole paths are compared by byte, so "a.txt" comes before "a/b", as
  // "." sorts before "/".
  std::sort(out.begin(), out.end());
  return out;
}

void remove_tree(const fs::path& path, const fs::path& above) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  // Called for its refusals alone; the list is dropped.
  walk(path, above);
  core::remove_tree(path, above);
}

}  // namespace vzl::saves::locations
