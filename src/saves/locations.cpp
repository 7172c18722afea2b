#include "saves/locations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/error.hpp"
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
  const bool bounded = !above.empty() && core::is_within(above, path);
  fs::path p = path;
  for (;;) {
    if (bounded && !(core::is_within(above, p) && p != above)) return;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw Error(kLinks);
    fs::path parent = p.parent_path();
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
    auto overlap = [&](const fs::path& other) { return core::is_within(other, real) || core::is_within(real, other); };
    if (overlap(real_db) || std::any_of(accepted.begin(), accepted.end(), overlap))
      throw Error("Save folders must not overlap each other or backup storage.");
    accepted.push_back(std::move(real));
  }
  std::vector<std::string> out;
  for (const fs::path& p : accepted) out.push_back(core::lossy_utf8(p.native()));
  return out;
}

fs::path safe_relative(const fs::path& root, const std::string& relative, const fs::path& above) {
  if (relative.empty() || relative.find('\0') != std::string::npos || relative.front() == '/') throw Error(kUnsafe);
  std::size_t start = 0;
  bool first = true;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string_view part(relative.data() + start, end - start);
    if (part == ".." || (first && part == ".")) throw Error(kUnsafe);
    if (!part.empty()) first = false;
    start = end + 1;
  }
  fs::path joined = root / relative;
  check_no_symlinks(joined, above);
  return joined;
}

namespace {

// Lists `folder` below `root` into `out`; `prefix` is the folder's relative path
// with a trailing separator ("" for the root itself).
void visit(const fs::path& folder, const std::string& prefix, Names names, std::vector<std::string>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) fail(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& entry = it->path();
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) throw Error(core::os_error(errno));
    std::string rel = prefix + core::lossy_utf8(entry.filename().native());
    if (names == Names::Exact && !core::is_utf8(entry.filename().native()))
      throw Error("The save file \"" + rel +
                  "\" cannot be backed up: its name is not valid UTF-8. Rename it and try again.");
    if (S_ISLNK(st.st_mode)) throw Error(kLinks);
    if (S_ISDIR(st.st_mode))
      visit(entry, rel + "/", names, out);
    else if (S_ISREG(st.st_mode))
      out.push_back(std::move(rel));
    else
      throw Error("Unsupported file type in saves.");
  }
  if (ec) fail(ec);
}

}  // namespace

std::vector<std::string> walk(const fs::path& root, const fs::path& above, Names names) {
  check_no_symlinks(root, above);
  std::vector<std::string> out;
  visit(root, "", names, out);
  std::sort(out.begin(), out.end());
  return out;
}

void remove_tree(const fs::path& path, const fs::path& above) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  walk(path, above);
  core::remove_tree(path, above);
}

}  // namespace vzl::saves::locations
