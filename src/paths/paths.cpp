#include "paths/paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/files.hpp"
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

namespace {

// The components of a relative path from outside, by the rules of safe_join;
// nothing when they could leave the folder.
std::optional<fs::path> plain_relative(std::string_view relative) {
  if (relative.empty()) return std::nullopt;
  std::string text(relative);
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.front() == '/') return std::nullopt;

  std::vector<std::string> parts;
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
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  fs::path suffix;
  for (const auto& p : parts) suffix /= p;
  return suffix;
}

}  // namespace

std::optional<fs::path> safe_join(const fs::path& base, std::string_view relative) {
  const auto suffix = plain_relative(relative);
  if (!suffix) return std::nullopt;
  const fs::path joined = base / *suffix;

  // Refuse a path that a symbolic link below the base, existing target or
  // not, leads out of.
  std::error_code ec;
  fs::path absolute_base = fs::absolute(base, ec);
  if (ec) return std::nullopt;
  auto real_base = resolve_links(absolute_base);
  auto real = resolve_links(absolute_base / *suffix);
  if (!real_base || !real || !core::is_within(*real_base, *real)) return std::nullopt;
  return joined;
}

int open_joined(const fs::path& base, std::string_view relative) {
  if (!safe_join(base, relative)) {
    errno = EXDEV;
    return -1;
  }
  return core::open_regular_below(base, *plain_relative(relative));
}

}  // namespace vzl::paths
