#include "install/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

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

bool is_within(const fs::path& base, const fs::path& path) {
  auto b = base.begin(), p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // the empty element of a trailing separator
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

std::optional<fs::path> safe_join(const fs::path& base, std::string_view relative) {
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

  fs::path joined = base, suffix;
  for (const auto& p : parts) {
    joined /= p;
    suffix /= p;
  }

  // Refuse a path that a symbolic link below the base, existing target or
  // not, leads out of.
  std::error_code ec;
  fs::path absolute_base = fs::absolute(base, ec);
  if (ec) return std::nullopt;
  auto real_base = resolve_links(absolute_base);
  auto real = resolve_links(absolute_base / suffix);
  if (!real_base || !real || !is_within(*real_base, *real)) return std::nullopt;
  return joined;
}

}  // namespace vzl::paths

namespace vzl::paths {

std::string lossy_utf8(std::string_view s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode table 3-7).
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix; an incomplete one becomes one U+FFFD.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      unsigned char b = byte(i + k);
      bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++k;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace vzl::paths
