#include "paths/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace vzl::paths {
namespace {

constexpr int kMaxLinks = 40;

// Where an absolute path leads once every symbolic link along it is followed,
// dangling links included (a write would follow them too); from the first
// missing component on, the rest is taken as written. No value on a link loop
// or an entry that cannot be examined.
std::optional<fs::path> resolve_links(const fs::path& path) {
  std::deque<std::string> todo;
  for (const auto& c : path.relative_path()) todo.push_back(c.native());
  fs::path cur = path.root_path();
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      cur = cur.parent_path();
      continue;
    }
    fs::path next = cur / c;
    if (!missing) {
      struct stat st {};
      if (::lstat(next.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        missing = true;
      } else if (S_ISLNK(st.st_mode)) {
        if (++links > kMaxLinks) return std::nullopt;
        std::error_code ec;
        fs::path target = fs::read_symlink(next, ec);
        if (ec) return std::nullopt;
        if (target.is_absolute()) cur = target.root_path();
        std::vector<std::string> parts;
        for (const auto& t : target.relative_path()) parts.push_back(t.native());
        todo.insert(todo.begin(), parts.begin(), parts.end());
        continue;
      }
    }
    cur = std::move(next);
  }
  return cur;
}

}  // namespace

fs::path from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    std::string shown(text);
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    throw Error("The path \"" + core::lossy_utf8(shown) + "\" holds a NUL character.");
  }
  return fs::path(std::string(text));
}

std::optional<fs::path> clean_relative(std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  std::string text(relative);
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.front() == '/') return std::nullopt;

  fs::path suffix;
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == ".") {
      if (first) return std::nullopt;
      continue;
    }
    first = false;
    if (part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    suffix /= part;
  }
  if (suffix.empty()) return std::nullopt;
  return suffix;
}

std::optional<fs::path> safe_join(const fs::path& base, std::string_view relative) {
  auto suffix = clean_relative(relative);
  if (!suffix) return std::nullopt;
  // Refuse a path that a symbolic link below the base, existing target or
  // not, leads out of.
  std::error_code ec;
  fs::path absolute_base = fs::absolute(base, ec);
  if (ec) return std::nullopt;
  auto real_base = resolve_links(absolute_base);
  auto real = resolve_links(absolute_base / *suffix);
  if (!real_base || !real || !core::is_within(*real_base, *real)) return std::nullopt;
  return base / *suffix;
}

namespace {

// Flushes wait on the disk, not on the processor.
constexpr std::size_t kFlushThreads = 16;

}  // namespace

Folder::Folder(const fs::path& base) : path_(base), fd_(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_) throw Error(core::os_error(errno));
}

int Folder::open_beneath(const fs::path& relative, int flags, unsigned mode) const {
  return core::open_beneath(fd_.get(), relative, flags, mode);
}

bool Folder::contains(const fs::path& relative) const {
  core::Fd fd(open_beneath(relative, O_PATH));
  return fd || errno == ENOENT || errno == ENOTDIR;
}

std::optional<std::size_t> Folder::first_outside(const std::vector<fs::path>& relative) const {
  std::set<fs::path> missing, present;  // parent folders looked at
  for (std::size_t i = 0; i < relative.size(); ++i) {
    const fs::path parent = relative[i].parent_path();
    if (!parent.empty() && !present.count(parent)) {
      if (missing.count(parent)) continue;
      core::Fd fd(open_beneath(parent, O_PATH));
      if (!fd) {
        // A path is resolved through its folder first: where the folder is
        // missing, the file is too, and stays below.
        if (errno != ENOENT && errno != ENOTDIR) return i;
        missing.insert(parent);
        continue;
      }
      present.insert(parent);
    }
    if (!contains(relative[i])) return i;
  }
  return std::nullopt;
}

int Folder::open_writable(const fs::path& relative, int flags, unsigned mode) const {
  const int all = flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const fs::path parent = relative.parent_path(), name = relative.filename();
  bool made = false;
  for (int attempt = 0; attempt < 4; ++attempt) {
    core::Fd fd(open_beneath(relative, all, mode));
    if (fd) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) return -1;
      if (S_ISREG(st.st_mode)) {
        const int now = ::fcntl(fd.get(), F_GETFL);
        if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return -1;
        return fd.release();
      }
      // A device in the file's place: replaced below.
    } else if (errno == ENOENT && !made) {
      // Its folders are made one by one, each below the one before.
      made = true;
      fs::path at;
      for (const auto& part : parent) {
        core::Fd dir(at.empty() ? ::dup(fd_.get()) : open_beneath(at, O_PATH | O_DIRECTORY));
        if (!dir) return -1;
        if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        at /= part;
      }
      continue;
    } else if (errno != ELOOP && errno != ENXIO) {
      return -1;
    }
    // A link, or a pipe, socket or device, in the file's place: removed.
    core::Fd dir(parent.empty() ? ::dup(fd_.get()) : open_beneath(parent, O_PATH | O_DIRECTORY));
    if (!dir) return -1;
    struct stat st {};
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return -1;
      }
      if (!S_ISREG(st.st_mode) && ::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    } else if (errno != ENOENT) {
      return -1;
    }
  }
  errno = EBUSY;
  return -1;
}

void Folder::flush(const std::vector<fs::path>& relative) const {
  std::set<fs::path> folders;
  for (const auto& p : relative)
    for (auto dir = p.parent_path(); !dir.empty() && folders.insert(dir).second;) dir = dir.parent_path();
  std::vector<std::size_t> order(relative.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<int> failed(relative.size(), 0);  // the error of each file's flush
  core::parallel_for(order, kFlushThreads, [&](std::size_t i) {
    core::Fd fd(open_beneath(relative[i], O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd.get()) != 0) failed[i] = errno;
  });
  // The deepest folders first, the folder itself last.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    core::Fd fd(open_beneath(*it, O_RDONLY | O_DIRECTORY));
    if (fd) ::fsync(fd.get());
  }
  ::fsync(fd_.get());
  // The disk may not hold what was written to the file: it is not whole.
  for (std::size_t i = 0; i < relative.size(); ++i)
    if (failed[i] != 0) throw Error("could not flush " + relative[i].string() + ": " + core::os_error(failed[i]));
}

int open_joined(const fs::path& base, std::string_view relative) {
  if (!safe_join(base, relative)) {
    errno = EXDEV;
    return -1;
  }
  return core::open_regular_below(base, *clean_relative(relative));
}

}  // namespace vzl::paths
