#include "install/paths.hpp"

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace vzl::paths {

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

  fs::path joined = base;
  for (const auto& p : parts) joined /= p;

  // Refuse a path that an existing symbolic link below the base leads out of.
  std::error_code ec;
  fs::path real_base = fs::weakly_canonical(fs::absolute(base, ec), ec);
  if (ec) return std::nullopt;
  fs::path real = fs::weakly_canonical(fs::absolute(joined, ec), ec);
  if (ec) return std::nullopt;
  if (!is_within(real_base, real)) return std::nullopt;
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
